// SPDX-License-Identifier: MIT
#include "digest.h"

#include <new>

#include "progress.h"

namespace hashwick {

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
