// SPDX-License-Identifier: MIT
#include "digest.h"

#include <algorithm>
#include <array>
#include <memory>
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

namespace {

// A digest's text, or outOfMemory() where there is no memory for it.
Result<std::string> textOf(const Result<Md5Digest>& digest) {
  try {
    if (!digest) return std::unexpected(digest.error());
    return digestText(*digest);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  }
}

// hashFile's digest, before it is made text.
Result<Md5Digest> fileDigest(FileSystem& fs, const std::string& path, OpenMode mode,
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
  return state.finish();
}

// hashArg's digest of the operand `path`, its error texts naming `shown`.
Result<Md5Digest> argDigest(FileSystem& fs, const std::string& path, std::string_view shown) {
  try {
    if (auto kind = fs.statFollow(path); kind && *kind != FileKind::Directory)
      return fileDigest(fs, path, OpenMode::Blocking, shown);
    return md5(path);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  }
}

Result<Md5Digest> argDigest(FileSystem& fs, const SideBySideFile& file) {
  try {
    return argDigest(fs, std::string(file.path), file.shown);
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
// operands after it wait with it, kMostWaiting at the most. Everything it
// keeps is allocated when it is made, so that memory that runs out later
// fails an operand, not the run.
class ArgBatches {
 public:
  // Throws std::bad_alloc where there is no memory for it.
  ArgBatches(FileSystem& fs, Output& out, const ArgDigest& done)
      : fs_(fs),
        out_(out),
        done_(done),
        engine_(md5MultiKernel(), kMost - 1),
        waiting_(new Waiting[kMostWaiting]),
        long_(new SideBySideFile[kLongRun]),
        longDigests_(new Result<Md5Digest>[kLongRun]),
        longIn_(new bool[kLongRun]) {}

  // Takes operands from `first` on, a batch of them at most; gives how
  // many it took.
  std::size_t take(std::span<const std::string> operands, std::size_t first) {
    std::size_t count = std::min(kMost, operands.size() - first);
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
      // known) or the file the lines go to (or may be: a status without an
      // inode number, where the lines go to a file) ends the batch: the
      // operands after it are read after it.
      if (st.state != PathStatus::State::Found || st.kind != FileKind::Regular ||
          (outputFile.inode != 0 &&
           (st.inode == 0 || (st.inode == outputFile.inode && st.device == outputFile.device)))) {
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
      const std::size_t next = std::min(kMost, operands.size() - first - count);
      for (std::size_t k = 0; k < next; ++k) ahead_[k] = operands[first + count + k].c_str();
      fs_.lookUpAhead({ahead_.data(), next});
      fs_.readFirstChunks({files_.data(), reading}, OpenMode::RegularFile,
                          {chunks_.data(), reading});
      // Something else in a file's place, open: read now, before anything
      // else is opened, as that kind of file is read.
      for (std::size_t i = 0; i < reading; ++i)
        if (chunks_[i].state == BatchChunk::State::Other) {
          other_ = hashStream(*chunks_[i].rest);
          chunks_[i].rest.reset();
        }
    }
    for (std::size_t k = 0, file = 0; k < count; ++k) {
      const std::size_t index = first + k;
      const std::string& operand = operands[index];
      const PathStatus& st = statuses_[k];
      if (read_[k]) {
        // A file read whole, to the size its status gave, is hashed in the
        // engine; any other is read again in its place, the ordinary way.
        BatchChunk& chunk = chunks_[file++];
        if (chunk.state == BatchChunk::State::Other) {
          engine_.skip();
          if (other_) {
            wait({index, Source::Ready, *other_});
          } else {
            finish();
            done_(index, std::unexpected(std::move(other_.error())));
          }
          chunk = {};
          continue;
        }
        if (chunk.state == BatchChunk::State::Whole && chunk.size == st.size) {
          if (Progress* progress = activeProgress) progress->fileDone(chunk.size);
          try {
            engine_.submit(chunk.size);
            wait({index, Source::Engine});
          } catch (const std::bad_alloc&) {
            // No room for its digest in the engine: hashed on its own.
            const auto* bytes = reinterpret_cast<const char*>(engine_.slot());
            const Md5Digest digest = md5({bytes, chunk.size});
            engine_.skip();
            wait({index, Source::Ready, digest});
          }
          continue;
        }
        engine_.skip();
      } else if (st.state == PathStatus::State::Missing ||
                 (st.state == PathStatus::State::Found && st.kind == FileKind::Directory)) {
        wait({index, Source::Ready, md5(operand)});
        continue;
      } else if (st.state == PathStatus::State::Found && st.kind == FileKind::Regular &&
                 st.size > kChunkSize && k != alone) {
        // A longer file waits for others like it, to be read side by side.
        wait({index, Source::Long});
        longIn_[longCount_] = false;
        long_[longCount_++] = {operand.c_str(), operand};
        if (longCount_ == kLongRun) settle();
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

  // Finishes every digest in hand and hands them over.
  void finish() { settle(); }

 private:
  static constexpr std::size_t kMost = kBuiltBatchFiles;

  // How many longer files wait at the most to be read side by side.
  static constexpr std::size_t kLongRun = 256;

  // How many operands wait at the most for their digests to be handed over:
  // those behind a file in the engine's lanes or behind longer files
  // waiting for others like them.
  static constexpr std::size_t kMostWaiting = 1024;
  static_assert(kMostWaiting >= kLongRun + kMost);

  // Where the digest of an operand comes from: the engine, a file read
  // side by side with others (readLong), or it is in already.
  enum class Source { Ready, Engine, Long };

  // An operand whose digest is not handed over yet.
  struct Waiting {
    std::size_t index = 0;
    Source source = Source::Ready;
    Md5Digest digest{};  // Ready's
  };

  // Puts an operand after those that wait, making room first if there is
  // none.
  void wait(const Waiting& operand) {
    if (waitingCount_ == kMostWaiting) settle();
    waiting_[(waitingFirst_ + waitingCount_++) % kMostWaiting] = operand;
  }

  // Finishes every digest in hand and hands them over: none waits after.
  // The small files' digests first, so that their lines are out before a
  // longer file after them is read; the longer files' each as it comes in.
  void settle() {
    engine_.drain();
    handOver();
    readLong();
    handOver();
    longCount_ = longRead_ = longNext_ = 0;
  }

  // Reads the longer files that wait, side by side.
  void readLong() {
    if (longRead_ == longCount_) return;
    const std::size_t from = longRead_, count = longCount_ - longRead_;
    hashLongFiles(fs_, {long_.get() + from, count}, {longDigests_.get() + from, count},
                  [&](std::size_t i) {
                    longIn_[from + i] = true;
                    handOver();
                    return true;
                  });
    longRead_ = longCount_;
  }

  // Hands over the digests that are in, in order.
  void handOver() {
    while (waitingCount_ != 0) {
      const Waiting& next = waiting_[waitingFirst_];
      switch (next.source) {
        case Source::Ready:
          done_(next.index, textOf(next.digest));
          break;
        case Source::Engine: {
          const std::optional<Md5Digest> digest = engine_.take();
          if (!digest) return;
          done_(next.index, textOf(*digest));
          break;
        }
        case Source::Long:
          if (longNext_ == longCount_ || !longIn_[longNext_]) return;
          done_(next.index, textOf(longDigests_[longNext_++]));
          break;
      }
      waitingFirst_ = (waitingFirst_ + 1) % kMostWaiting;
      --waitingCount_;
    }
  }

  FileSystem& fs_;
  Output& out_;
  const ArgDigest& done_;
  Md5Multi engine_;
  // The operands waiting, in a circle: waitingCount_ of them from
  // waitingFirst_ on.
  std::unique_ptr<Waiting[]> waiting_;
  std::size_t waitingFirst_ = 0, waitingCount_ = 0;
  // The longer files waiting, in order (longCount_), those given to be read
  // (longRead_), and those whose digests are handed over (longNext_).
  std::unique_ptr<SideBySideFile[]> long_;
  std::unique_ptr<Result<Md5Digest>[]> longDigests_;
  std::unique_ptr<bool[]> longIn_;  // whether each one's digest is in
  std::size_t longCount_ = 0, longRead_ = 0, longNext_ = 0;
  std::array<const char*, kMost> paths_{};
  std::array<const char*, kMost> ahead_{};
  std::array<PathStatus, kMost> statuses_{};
  std::array<bool, kMost> read_{};
  std::array<BatchFile, kMost> files_{};
  std::array<BatchChunk, kMost> chunks_{};
  Result<Md5Digest> other_;  // the digest of a file of the batch found to be another kind
};

}  // namespace

Result<std::string> hashArg(FileSystem& fs, const std::string& operand) {
  return textOf(argDigest(fs, operand, operand));
}

void hashArgs(FileSystem& fs, Output& out, std::span<const std::string> operands,
              const ArgDigest& done) {
  // One operand, the most common run, costs what it always did.
  std::optional<ArgBatches> batches;
  if (operands.size() >= 2 && kBatchFiles >= 2) {
    try {
      batches.emplace(fs, out, done);
    } catch (const std::bad_alloc&) {
      // Too little memory for the engine: each on its own.
    }
  }
  for (std::size_t i = 0; i < operands.size();) {
    if (batches && operands.size() - i >= 2) {
      i += batches->take(operands, i);
      continue;
    }
    // Its read may wait on whoever reads the lines before it, or it may be
    // the file they go to: they go out first.
    if (batches) batches->finish();
    naming(operands[i]);
    done(i, hashArg(fs, operands[i]));
    ++i;
  }
  if (batches) batches->finish();
}

Result<std::string> hashFile(FileSystem& fs, const std::string& path, OpenMode mode,
                             std::string_view shown) {
  return textOf(fileDigest(fs, path, mode, shown));
}

void hashLongFiles(FileSystem& fs, std::span<const SideBySideFile> files,
                   std::span<Result<Md5Digest>> digests, const SideBySideSettled& settled) {
  std::size_t next = 0;  // the first file whose digest is not in
  auto alone = [&](std::size_t i) {
    digests[i] = argDigest(fs, files[i]);
    settled(i);
  };
  try {
    std::vector<SideBySideDigest> got;
    while (next < files.size()) {
      // The run of files from here that may be read side by side, each
      // taken side by side or, where that leaves it undecided, on its own;
      // then the file after it on its own.
      std::size_t end = next;
      while (end < files.size() && fs.readsSideBySide(files[end].path)) ++end;
      while (next < end) {
        const std::span<const SideBySideFile> rest = files.subspan(next, end - next);
        got.assign(rest.size(), {});
        const std::size_t base = next;
        auto in = [&](std::size_t i) {
          if (got[i].state == SideBySideDigest::State::Done)
            digests[base + i] = got[i].digest;
          else
            digests[base + i] = std::unexpected(std::move(got[i].error));
          settled(base + i);
          return true;  // operands go on after an error
        };
        const std::size_t taken = rest.size() < 2 ? 0 : fs.hashSideBySide(rest, got, in);
        if (taken == 0) {
          alone(next++);
          continue;
        }
        // Those it left undecided, on their own, in order; the others are in.
        for (std::size_t i = 0; i < taken; ++i)
          if (got[i].state == SideBySideDigest::State::Undecided) alone(base + i);
        next = base + taken;
      }
      if (next < files.size()) alone(next++);
    }
  } catch (const std::bad_alloc&) {
    // No memory to read them side by side: the rest each on its own.
  }
  while (next < files.size()) alone(next++);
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
