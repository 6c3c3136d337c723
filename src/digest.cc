// SPDX-License-Identifier: MIT
#include "digest.h"

#include <algorithm>
#include <array>
#include <deque>
#include <new>
#include <optional>
#include <vector>

#include "md5-multi.h"
#include "progress.h"

namespace hashwick {

#ifndef HASHWICK_BATCH_FILES
#define HASHWICK_BATCH_FILES 16
#endif
constexpr std::size_t kBuiltBatchFiles = HASHWICK_BATCH_FILES;
static_assert(kBuiltBatchFiles >= 1 && kBuiltBatchFiles <= 64,
              "a batch is a few dozen files at most");
const std::size_t kBatchFiles = kBuiltBatchFiles;

namespace {

// Reads an open file on to its end in chunks of at most kChunkSize bytes,
// feeding each to `state`. `watchIfLong`: watches the file from the end of
// its first chunk if that fills the buffer.
Result<void> feed(InputFile& file, Md5& state, bool watchIfLong) {
  // One buffer for every file of the run: the command is single-threaded.
  // Aligned to a page, so every chunk is copied into whole pages and its
  // blocks never straddle cache lines.
  alignas(4096) static std::uint8_t buffer[kChunkSize];
  for (bool first = true;; first = false) {
    auto n = file.read(buffer, sizeof buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return {};
    if (Progress* progress = activeProgress) progress->addBytes(*n);
    if (first && watchIfLong && *n == sizeof buffer)
      if (auto watched = file.watch(); !watched) return std::unexpected(std::move(watched.error()));
    state.update(buffer, *n);
  }
}

}  // namespace

Result<std::string> hashArg(FileSystem& fs, const std::string& operand) {
  try {
    if (auto kind = fs.statFollow(operand); kind && *kind != FileKind::Directory)
      return hashFile(fs, operand);
    return digestText(md5(operand));
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  }
}

namespace {

// A digest's text, or outOfMemory() where there is no memory for it.
Result<std::string> textOf(const Md5Digest& digest) {
  try {
    return digestText(digest);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  }
}

// Names the operand at hand on the progress line.
void naming(const std::string& operand) {
  if (Progress* progress = activeProgress) progress->setName(&operand);
}

// Operands taken a batch at a time: the batch's statuses are queried in one
// go, its small regular files read in one go into the engine's slots, and
// every digest handed over in order. The engine's lanes are not emptied
// between batches: a file's digest waits for the lanes to run on, and the
// digests of the operands after it (texts) wait with it.
class ArgBatches {
 public:
  ArgBatches(FileSystem& fs, Output& out, std::size_t most, const ArgDigest& done)
      : fs_(fs), out_(out), most_(most), done_(done), engine_(md5MultiKernel(), most - 1) {}

  // Takes operands from `first` on, a batch of them at most; gives how
  // many it took.
  std::size_t take(std::span<const std::string> operands, std::size_t first) {
    std::size_t count = std::min(most_, operands.size() - first);
    naming(operands[first]);
    for (std::size_t k = 0; k < count; ++k) paths_[k] = operands[first + k].c_str();
    fs_.statPaths({paths_.data(), count}, {statuses_.data(), count});
    const FileNumber outputFile = out_.file();
    std::size_t reading = 0;
    std::size_t alone = count;  // the operand that ends the batch, if one does
    for (std::size_t k = 0; k < count; ++k) {
      const PathStatus& st = statuses_[k];
      read_[k] = false;
      if (st.state == PathStatus::State::Missing ||
          (st.state == PathStatus::State::Found && st.kind == FileKind::Directory))
        continue;
      // A file that may keep its read waiting (a pipe, a device, one not
      // known) or the file the lines go to ends the batch: the operands
      // after it are read after it.
      if (st.state != PathStatus::State::Found || st.kind != FileKind::Regular ||
          (outputFile.inode != 0 && st.inode == outputFile.inode &&
           st.device == outputFile.device)) {
        count = k + 1;
        alone = k;
        break;
      }
      if (st.size > kChunkSize) continue;  // read side by side with its like, below
      files_[reading] = {paths_[k], {engine_.slot(reading), kChunkSize}};
      read_[k] = true;
      ++reading;
    }
    if (reading != 0) {
      // The next batch's names, looked up while this one is read.
      const std::size_t next = std::min(most_, operands.size() - first - count);
      for (std::size_t k = 0; k < next; ++k) ahead_[k] = operands[first + count + k].c_str();
      fs_.lookUpAhead({ahead_.data(), next});
      fs_.readFirstChunks({files_.data(), reading}, OpenMode::RegularFile,
                          {chunks_.data(), reading});
    }
    for (std::size_t k = 0, file = 0; k < count; ++k) {
      const std::size_t index = first + k;
      const std::string& operand = operands[index];
      const PathStatus& st = statuses_[k];
      if (read_[k]) {
        // A file read whole, to the size its status gave, is hashed in the
        // engine; any other is read again in its place, the ordinary way.
        const BatchChunk& chunk = chunks_[file++];
        if (chunk.state == BatchChunk::State::Whole && chunk.size == st.size) {
          engine_.submit(chunk.size);
          if (Progress* progress = activeProgress) progress->fileDone(chunk.size);
          waiting_.push_back({index, std::nullopt, Source::Engine});
          continue;
        }
        engine_.skip();
      } else if (st.state == PathStatus::State::Missing ||
                 (st.state == PathStatus::State::Found && st.kind == FileKind::Directory)) {
        waiting_.push_back({index, textOf(md5(operand))});
        continue;
      } else if (st.state == PathStatus::State::Found && st.kind == FileKind::Regular &&
                 st.size > kChunkSize && k != alone) {
        // A longer file waits for others like it, to be read side by side.
        waiting_.push_back({index, std::nullopt, Source::Long});
        long_.push_back({operand.c_str(), operand});
        if (long_.size() == kLongRun) readLong();
        continue;
      }
      // Everything before it out first, and the file (a pipe, a device, a
      // longer file) read the ordinary way, in its place.
      finish();
      naming(operand);
      done_(index, hashArg(fs_, operand));
    }
    handOver();
    return count;
  }

  // Finishes every digest in hand and hands them over, and has their lines
  // written.
  void finish() {
    readLong();
    engine_.drain();
    handOver();
    out_.flush();
  }

 private:
  static constexpr std::size_t kMost = kBuiltBatchFiles;

  // How many longer files wait at the most to be read side by side.
  static constexpr std::size_t kLongRun = 256;

  // Where the result of an operand comes from: the engine, a file read
  // side by side with others (readLong), or it is in already.
  enum class Source { Ready, Engine, Long };

  // An operand whose result is not handed over yet.
  struct Waiting {
    std::size_t index;
    std::optional<Result<std::string>> result;
    Source source = Source::Ready;
  };

  // Reads the longer files that wait, side by side, and puts each result
  // in its place.
  void readLong() {
    if (long_.empty()) return;
    std::vector<Result<std::string>> results;
    try {
      results = hashLongFiles(fs_, long_);
    } catch (const std::bad_alloc&) {
      results.assign(long_.size(), std::unexpected(outOfMemory()));
    }
    std::size_t next = 0;
    for (Waiting& waiting : waiting_)
      if (waiting.source == Source::Long && !waiting.result)
        waiting.result = std::move(results[next++]);
    long_.clear();
  }

  // Hands over the results that are in, in order.
  void handOver() {
    while (!waiting_.empty()) {
      Waiting& next = waiting_.front();
      if (!next.result) {
        if (next.source != Source::Engine) return;
        const std::optional<Md5Digest> digest = engine_.take();
        if (!digest) return;
        next.result = textOf(*digest);
      }
      done_(next.index, *next.result);
      waiting_.pop_front();
    }
  }

  FileSystem& fs_;
  Output& out_;
  const std::size_t most_;
  const ArgDigest& done_;
  Md5Multi engine_;
  std::deque<Waiting> waiting_;
  std::vector<SideBySideFile> long_;  // the longer files waiting, in order
  std::array<const char*, kMost> paths_{};
  std::array<const char*, kMost> ahead_{};
  std::array<PathStatus, kMost> statuses_{};
  std::array<bool, kMost> read_{};
  std::array<BatchFile, kMost> files_{};
  std::array<BatchChunk, kMost> chunks_{};
};

}  // namespace

void hashArgs(FileSystem& fs, Output& out, std::span<const std::string> operands,
              const ArgDigest& done) {
  // One operand, the most common run, costs what it always did; batches
  // only where the file system reads them (on Linux, through the ring).
  std::optional<ArgBatches> batches;
  if (operands.size() >= 2 && kBatchFiles >= 2) {
    const std::size_t most = std::min(kBatchFiles, fs.batchFiles());
    try {
      if (most >= 2) batches.emplace(fs, out, most, done);
    } catch (const std::bad_alloc&) {
      // Too little memory for the engine: each on its own.
    }
  }
  for (std::size_t i = 0; i < operands.size();) {
    if (batches && operands.size() - i >= 2) {
      i += batches->take(operands, i);
      continue;
    }
    if (batches) batches->finish();
    naming(operands[i]);
    done(i, hashArg(fs, operands[i]));
    ++i;
  }
  if (batches) batches->finish();
}

Result<std::string> hashFile(FileSystem& fs, const std::string& path, OpenMode mode,
                             std::string_view shown) {
  auto file = fs.open(path, mode, shown.empty() ? std::string_view(path) : shown);
  if (!file) return std::unexpected(std::move(file.error()));
  // Whatever its size: an operand's file costs one more status query.
  if (auto watched = (*file)->watch(); !watched) return std::unexpected(std::move(watched.error()));
  Progress* const progress = activeProgress;
  if (progress != nullptr) progress->setSize((*file)->watchedSize());
  Md5 state;
  if (auto done = feed(**file, state, false); !done)
    return std::unexpected(std::move(done.error()));
  if (progress != nullptr) progress->fileDone(0);
  return digestText(state.finish());
}

std::vector<Result<std::string>> hashLongFiles(FileSystem& fs,
                                               std::span<const SideBySideFile> files) {
  std::vector<Result<std::string>> digests;
  digests.reserve(files.size());
  std::vector<SideBySideFile> side;  // the run of files to be read side by side
  std::vector<SideBySideDigest> got;
  auto alone = [&](const SideBySideFile& file) {
    digests.push_back(hashFile(fs, file.path, OpenMode::Blocking, file.shown));
  };
  // Reads the run gathered so far: each file taken side by side, or on its
  // own where that leaves it undecided; the rest of the run again.
  auto readRun = [&] {
    std::span<const SideBySideFile> rest = side;
    while (!rest.empty()) {
      got.assign(rest.size(), {});
      const std::size_t taken = rest.size() < 2 ? 0 : fs.hashSideBySide(rest, got);
      if (taken == 0) {
        alone(rest.front());
        rest = rest.subspan(1);
        continue;
      }
      for (std::size_t i = 0; i < taken; ++i) {
        switch (got[i].state) {
          case SideBySideDigest::State::Done:
            digests.push_back(digestText(got[i].digest));
            break;
          case SideBySideDigest::State::Failed:
            digests.push_back(std::unexpected(std::move(got[i].error)));
            break;
          case SideBySideDigest::State::Undecided:
            alone(rest[i]);
            break;
        }
      }
      rest = rest.subspan(taken);
    }
    side.clear();
  };
  for (const SideBySideFile& file : files) {
    if (fs.readsSideBySide(file.path)) {
      side.push_back(file);
      continue;
    }
    readRun();
    alone(file);
  }
  readRun();
  return digests;
}

Result<Md5> beginLongFile(InputFile& rest, std::span<const std::uint8_t> first) {
  if (auto watched = rest.watch(); !watched) return std::unexpected(std::move(watched.error()));
  Md5 state;
  state.update(first.data(), first.size());
  return state;
}

Result<Md5Digest> finishStream(InputFile& file, Md5& state) {
  if (auto done = feed(file, state, false); !done) return std::unexpected(std::move(done.error()));
  return state.finish();
}

Result<Md5Digest> hashStream(InputFile& file) {
  Md5 state;
  if (auto done = feed(file, state, true); !done) return std::unexpected(std::move(done.error()));
  return state.finish();
}

}  // namespace hashwick
