// SPDX-License-Identifier: MIT
// Regular files read side by side (FileSystem::hashSideBySide) by the plain
// system calls, with or without io_uring: a round reads the next chunk of
// each file it holds, and the chunks are hashed together in the lanes of
// Md5Lanes. Only one file is open at a time, and only while it is read, so
// each round opens each file by its name again, and checks each part on
// the descriptor it was read from (SideBySide::readPart); what comes of a
// file that cannot go on in the rounds is in fs.h (hashSideBySide).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "fs-posix.h"
#include "md5-multi.h"
#include "progress.h"

#ifndef HASHWICK_SIDE_BY_SIDE
#define HASHWICK_SIDE_BY_SIDE 1
#endif

namespace hashwick {

namespace {

constexpr std::size_t kChunk = Md5Lanes::kChunk;

// How much of a file a round reads: one lane's chunk, the most any read
// of a file takes. Each part costs an open, a status query, a read and a
// close.
constexpr std::size_t kPart = kChunk;

// The most files a round holds.
constexpr std::size_t kMostFiles = 32;

// File systems whose files are in memory, always: the kernel cannot tell
// whether a read would wait there (a read that may not wait is refused),
// and none does. tmpfs (also /dev/shm) and ramfs, as statfs names them.
constexpr unsigned long kMemoryFileSystems[] = {0x01021994, 0x858458f6};

bool inMemory(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffu;
  return std::find(std::begin(kMemoryFileSystems), std::end(kMemoryFileSystems), type) !=
         std::end(kMemoryFileSystems);
}

// What a status query of an open file says: which file it is, and its size
// and times.
struct Status {
  struct statx st {};
  bool query(int fd) {
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                   STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME,
                   &st) == 0 &&
           (st.stx_mask & (STATX_TYPE | STATX_INO | STATX_SIZE)) ==
               (STATX_TYPE | STATX_INO | STATX_SIZE);
  }
};

bool sameTime(const statx_timestamp& a, const statx_timestamp& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two queries are of one file: its device and inode number, its
// kind, and, where the file system keeps one, its birth time (an inode
// number freed by one file may be given to the next one made).
bool sameFile(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor &&
         a.stx_ino == b.stx_ino && (a.stx_mode & S_IFMT) == (b.stx_mode & S_IFMT) &&
         ((a.stx_mask & b.stx_mask & STATX_BTIME) == 0 || sameTime(a.stx_btime, b.stx_btime));
}

// Whether one file's size and times are what they were, as a file read on
// its own is watched (InputFile::watch).
bool unchanged(const struct statx& a, const struct statx& b) {
  return a.stx_size == b.stx_size && sameTime(a.stx_mtime, b.stx_mtime) &&
         sameTime(a.stx_ctime, b.stx_ctime);
}

// What came of a file's part in a round.
enum class Part {
  Read,      // its bytes are in the lane's buffer
  Alone,     // the file is to be read on its own, from its start
  Changed,   // its size or times differ from the first round's
  Finished,  // read on to its end by the plain reads: its digest is in
};

// The run's lanes and buffers, set up on first use.
class SideBySide {
 public:
  // The run's, or null where there is no memory for it.
  static SideBySide* get() {
    static std::unique_ptr<SideBySide> one;
    static bool tried = false;
    if (!tried) {
      tried = true;
      try {
        one.reset(new SideBySide);
      } catch (const std::bad_alloc&) {
        one.reset();
      }
    }
    return one.get();
  }

  std::size_t hash(std::span<const SideBySideFile> files, std::span<SideBySideDigest> digests,
                   const SideBySideSettled& settled);

  // Frees every lane (after a hash cut short).
  void reset() {
    for (Lane& lane : held_) lane.index = SIZE_MAX;
  }

 private:
  SideBySide()
      : width_(std::min(lanes_.lanes(), kMostFiles)), buffers_(new std::uint8_t[width_ * kPart]) {}

  // A file in a lane.
  struct Lane {
    std::size_t index = SIZE_MAX;  // in the files given; SIZE_MAX: the lane is free
    std::uint64_t offset = 0;      // of the part this round reads
    std::size_t got = 0;           // bytes of it read
    struct statx first {};         // as the first round found it, before its first read
    bool mayWait = false;          // in memory always: read without asking not to wait
    bool alone = false;            // the last file of its rounds: read on by the plain reads
  };

  // Reads lane `lane`'s next part of `file`, whose digest is `digest`.
  Part readPart(Lane& lane, const SideBySideFile& file, SideBySideDigest& digest);

  // Reads the file open as `fd` in `lane` on to its end from where its
  // rounds stopped, `got` bytes into its part (already in its buffer), as
  // a file read on its own is read, and puts its digest in `digest`.
  void finishAlone(Lane& lane, int fd, std::size_t got, const SideBySideFile& file,
                   SideBySideDigest& digest);

  std::size_t laneOf(const Lane& lane) const {
    return static_cast<std::size_t>(&lane - held_.data());
  }

  std::uint8_t* buffer(std::size_t lane) const { return buffers_.get() + lane * kPart; }

  // The error of a file whose size or times changed as it was read.
  static void changed(SideBySideDigest& digest, const SideBySideFile& file) {
    std::string text("read ");
    text.append(file.shown).append(": ").append(kChangedWhileRead);
    digest.error = Error{std::move(text)};
    digest.state = SideBySideDigest::State::Failed;
  }

  Md5Lanes lanes_;
  const std::size_t width_;
  std::unique_ptr<std::uint8_t[]> buffers_;
  std::array<Lane, kMostFiles> held_{};
};

Part SideBySide::readPart(Lane& lane, const SideBySideFile& file, SideBySideDigest& digest) {
  // Never waits in the open: for a writer, should the name be a FIFO now,
  // nor for a lease to be broken (the file read alone waits for that).
  const posix::Descriptor fd(
      posix::openAt(file.path, posix::openFlags(OpenMode::RegularFile) | O_CLOEXEC));
  if (fd.get() < 0) return Part::Alone;
  // Before the read, so that nothing is read from another file (or from a
  // device or a FIFO now in its place); and every part before this one is
  // checked by it.
  Status now;
  if (!now.query(fd.get())) return Part::Alone;
  const bool firstPart = lane.offset == 0;
  if (firstPart) {
    if (!S_ISREG(now.st.stx_mode) || now.st.stx_size <= kChunk) return Part::Alone;
    lane.first = now.st;
  } else if (!sameFile(lane.first, now.st)) {
    return Part::Alone;
  } else if (!unchanged(lane.first, now.st)) {
    return Part::Changed;
  }
  if (lane.alone) {
    finishAlone(lane, fd.get(), 0, file, digest);
    return Part::Finished;
  }
  const std::uint64_t size = lane.first.stx_size;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kPart, size - lane.offset));
  std::uint8_t* const into = buffer(laneOf(lane));
  const auto at = static_cast<off_t>(lane.offset);
  ssize_t got;
  if (lane.mayWait) {
    do got = ::pread(fd.get(), into, want, at);
    while (got < 0 && errno == EINTR);
  } else {
    const iovec vec{into, want};
    got = ::preadv2(fd.get(), &vec, 1, at, RWF_NOWAIT);
    if (got < 0 && firstPart && (errno == EOPNOTSUPP || errno == EINVAL) && inMemory(fd.get())) {
      lane.mayWait = true;
      do got = ::pread(fd.get(), into, want, at);
      while (got < 0 && errno == EINTR);
    }
  }
  if (got != static_cast<ssize_t>(want)) {
    // Not (wholly) in the page cache, a failure, or a file cut short since
    // the query: the rest of this file is read on from here by the plain
    // reads, which wait for what is not in the cache and tell what comes of
    // the rest; the other files wait, closed.
    finishAlone(lane, fd.get(), got > 0 ? static_cast<std::size_t>(got) : 0, file, digest);
    return Part::Finished;
  }
  lane.got = want;
  if (lane.offset + want == size) {
    // The last part: checked after its read as well.
    if (!now.query(fd.get())) return Part::Alone;
    if (!unchanged(lane.first, now.st)) return Part::Changed;
  }
  return Part::Read;
}

void SideBySide::finishAlone(Lane& lane, int fd, std::size_t got, const SideBySideFile& file,
                             SideBySideDigest& digest) {
  const std::size_t k = laneOf(lane);
  std::uint8_t* const into = buffer(k);
  Md5 state = lanes_.rest(k);
  state.update(into, got);
  std::uint64_t at = lane.offset + got;
  Progress* const progress = activeProgress;
  if (progress != nullptr && got != 0) progress->addBytes(got);
  const std::uint64_t size = lane.first.stx_size;
  for (;;) {
    ssize_t n;
    do n = ::pread(fd, into, kChunk, static_cast<off_t>(at));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      std::string text("read ");
      text.append(file.shown).append(": ").append(std::strerror(errno));
      digest.error = Error{std::move(text)};
      digest.state = SideBySideDigest::State::Failed;
      return;
    }
    if (n == 0) break;
    state.update(into, static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
    if (progress != nullptr) progress->addBytes(static_cast<std::size_t>(n));
  }
  Status now;
  if (at != size || !now.query(fd) || !unchanged(lane.first, now.st)) {
    changed(digest, file);
    return;
  }
  digest.state = SideBySideDigest::State::Done;
  digest.digest = state.finish();
  digest.size = size;
  if (progress != nullptr) progress->fileDone(0);
}

std::size_t SideBySide::hash(std::span<const SideBySideFile> files,
                             std::span<SideBySideDigest> digests,
                             const SideBySideSettled& settled) {
  using State = SideBySideDigest::State;
  for (SideBySideDigest& digest : digests) digest = {};
  std::size_t next = 0, held = 0;
  bool taking = true;
  auto release = [&](Lane& lane) {
    lane.index = SIZE_MAX;
    --held;
  };
  // The lanes held, in the order of their files: a file's first part is
  // read after those of the files before it, so that a file that is not
  // taken on leaves every file after it unread.
  std::array<Lane*, kMostFiles> order{};
  for (;;) {
    for (std::size_t k = 0; taking && k < width_ && next < files.size(); ++k)
      if (held_[k].index == SIZE_MAX) {
        held_[k] = {next++};
        lanes_.start(k);
        ++held;
      }
    if (held == 0) return next;
    std::size_t count = 0;
    for (Lane& lane : held_)
      if (lane.index != SIZE_MAX) order[count++] = &lane;
    std::sort(order.begin(), order.begin() + count,
              [](const Lane* a, const Lane* b) { return a->index < b->index; });
    std::size_t stopAt = SIZE_MAX;  // the first file after which none is wanted
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Lane& lane = *order[i];
      lane.got = 0;
      if (lane.index == SIZE_MAX) continue;
      const std::size_t index = lane.index;
      const Part part = readPart(lane, files[index], digests[index]);
      if (part == Part::Read) {
        bytes += lane.got;
        continue;
      }
      if (part == Part::Alone && lane.offset == 0) {
        // Not taken on (not a regular file longer than a chunk now): it and
        // the files after it, none of them read yet, are left as they are.
        taking = false;
        next = index + 1;
        for (std::size_t j = i + 1; j < count; ++j) release(*order[j]);
        count = i + 1;
      }
      if (part == Part::Changed) changed(digests[index], files[index]);
      release(lane);
      if (digests[index].state != State::Undecided && !settled(index))
        stopAt = std::min(stopAt, index);
    }
    if (Progress* progress = activeProgress; progress != nullptr && bytes != 0)
      progress->addBytes(bytes);
    // The parts' whole chunks, in every lane at once; then each file that
    // ended finishes its tail on its own.
    bool fed = false;
    for (std::size_t k = 0; k < width_; ++k)
      if (held_[k].index != SIZE_MAX && held_[k].got == kChunk) {
        lanes_.feed(k, buffer(k));
        fed = true;
      }
    if (fed) lanes_.advance();
    for (std::size_t i = 0; i < count; ++i) {
      Lane& lane = *order[i];
      if (lane.index == SIZE_MAX) continue;
      lane.offset += lane.got;
      if (lane.offset < lane.first.stx_size) continue;
      const std::size_t whole = lane.got / kChunk * kChunk;
      Md5 rest = lanes_.rest(laneOf(lane));
      rest.update(buffer(laneOf(lane)) + whole, lane.got - whole);
      SideBySideDigest& digest = digests[lane.index];
      digest.state = State::Done;
      digest.digest = rest.finish();
      digest.size = lane.first.stx_size;
      if (Progress* progress = activeProgress) progress->fileDone(0);
      const std::size_t index = lane.index;
      release(lane);
      if (!settled(index)) stopAt = std::min(stopAt, index);
    }
    // The last file of its rounds, with no other to come, is read on by
    // the plain reads: in the lanes, rounds would only slow it.
    if (held == 1 && (!taking || next == files.size()))
      for (Lane& lane : held_)
        if (lane.index != SIZE_MAX) lane.alone = true;
    // Nothing after a file whose caller wants no more is read on.
    if (stopAt != SIZE_MAX) {
      taking = false;
      for (Lane& lane : held_)
        if (lane.index != SIZE_MAX && lane.index > stopAt) {
          digests[lane.index] = {};
          release(lane);
        }
    }
  }
}

}  // namespace

bool SystemFileSystem::readsSideBySide(const char* path) {
  if (!HASHWICK_SIDE_BY_SIDE || unreachableErrno(path) != 0) return false;
  // A read that does not wait tells nothing of what waits on a server, and
  // a reopen costs a trip to it: files there are each read on their own.
  return !posix::remoteFileSystem(path);
}

std::size_t SystemFileSystem::hashSideBySide(std::span<const SideBySideFile> files,
                                             std::span<SideBySideDigest> digests,
                                             const SideBySideSettled& settled) {
  for (const SideBySideFile& file : files)
    if (unreachableErrno(file.path) != 0) return 0;
  SideBySide* sides = SideBySide::get();
  if (sides == nullptr) return 0;
  const std::size_t count = std::min(files.size(), digests.size());
  try {
    return sides->hash(files.first(count), digests.first(count), settled);
  } catch (const std::bad_alloc&) {
    // No memory for a line or an error's text: every file whose digest is
    // not in is read on its own.
    sides->reset();
    return count;
  }
}

}  // namespace hashwick
