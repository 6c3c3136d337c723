// SPDX-License-Identifier: MIT
// Regular files read side by side (FileSystem::hashSideBySide) by the plain
// system calls, with or without io_uring: a round reads the next part of
// each file it holds, and the parts are hashed together in the lanes of
// Md5Lanes. Only one file is open at a time, and only while it is read, so
// each round opens each file by its name again. Every part is checked on
// the descriptor it was read from (SideBySide::readPart): a name that
// leads to another file by then, or that cannot be opened without waiting,
// sends its file to be read on its own, from its start; a file whose size
// or times differ from the first round's fails with kChangedWhileRead, as
// a file read on its own does.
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
#include "held-output.h"
#include "md5-multi.h"
#include "progress.h"
#if HASHWICK_URING
#include "uring-linux.h"
#endif

#ifndef HASHWICK_SIDE_BY_SIDE
#define HASHWICK_SIDE_BY_SIDE 1
#endif

namespace hashwick {

namespace {

constexpr std::size_t kChunk = Md5Lanes::kChunk;

// How much of a file a round reads: kChunksPerRound of the lanes' chunks,
// in one read. Each part costs an open, a status query, a read and a
// close, so a larger part costs fewer calls a byte, and a lane's buffer
// more memory.
constexpr std::size_t kChunksPerRound = 2;
constexpr std::size_t kPart = kChunksPerRound * kChunk;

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
  Read,     // its bytes are in the lane's buffer
  Alone,    // the file is to be read on its own, from its start
  Changed,  // its size or times differ from the first round's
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

  std::size_t hash(std::span<const SideBySideFile> files, std::span<SideBySideDigest> digests);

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
  };

  // Reads lane `lane`'s next part.
  Part readPart(Lane& lane, const char* path);

  std::uint8_t* buffer(std::size_t lane) const { return buffers_.get() + lane * kPart; }

  Md5Lanes lanes_;
  const std::size_t width_;
  std::unique_ptr<std::uint8_t[]> buffers_;
  std::array<Lane, kMostFiles> held_{};
};

Part SideBySide::readPart(Lane& lane, const char* path) {
  // Never waits in the open: for a writer, should the name be a FIFO now,
  // nor for a lease to be broken (the file read alone waits for that).
  const posix::Descriptor file(
      posix::openAt(path, posix::openFlags(OpenMode::RegularFile) | O_CLOEXEC));
  if (file.get() < 0) return Part::Alone;
  // Before the read, so that nothing is read from another file (or from a
  // device or a FIFO now in its place); and every part before this one is
  // checked by it.
  Status now;
  if (!now.query(file.get())) return Part::Alone;
  const bool firstPart = lane.offset == 0;
  if (firstPart) {
    if (!S_ISREG(now.st.stx_mode) || now.st.stx_size <= kChunk) return Part::Alone;
    lane.first = now.st;
  } else if (!sameFile(lane.first, now.st)) {
    return Part::Alone;
  } else if (!unchanged(lane.first, now.st)) {
    return Part::Changed;
  }
  const std::uint64_t size = lane.first.stx_size;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kPart, size - lane.offset));
  std::uint8_t* const into = buffer(static_cast<std::size_t>(&lane - held_.data()));
  const auto at = static_cast<off_t>(lane.offset);
  ssize_t got;
  if (lane.mayWait) {
    do got = ::pread(file.get(), into, want, at);
    while (got < 0 && errno == EINTR);
  } else {
    // A part not (wholly) in the page cache would keep the round waiting:
    // its file is read on its own, as fast as that goes.
    const iovec vec{into, want};
    got = ::preadv2(file.get(), &vec, 1, at, RWF_NOWAIT);
    if (got < 0 && firstPart && (errno == EOPNOTSUPP || errno == EINVAL) && inMemory(file.get())) {
      lane.mayWait = true;
      do got = ::pread(file.get(), into, want, at);
      while (got < 0 && errno == EINTR);
    }
  }
  // A failure, or a short read (not in the cache, or the file cut short
  // since the query): the plain reads give what comes of it.
  if (got != static_cast<ssize_t>(want)) return Part::Alone;
  lane.got = want;
  if (lane.offset + want == size) {
    // The last part: checked after its read as well.
    if (!now.query(file.get())) return Part::Alone;
    if (!unchanged(lane.first, now.st)) return Part::Changed;
  }
  return Part::Read;
}

std::size_t SideBySide::hash(std::span<const SideBySideFile> files,
                             std::span<SideBySideDigest> digests) {
  using State = SideBySideDigest::State;
  for (SideBySideDigest& digest : digests) digest = {};
  std::size_t next = 0, held = 0;
  bool taking = true;
  auto release = [&](Lane& lane) {
    lane.index = SIZE_MAX;
    --held;
  };
  auto changed = [&](std::size_t index) {
    SideBySideDigest& digest = digests[index];
    digest.state = State::Failed;
    std::string text("read ");
    text.append(files[index].shown).append(": ").append(kChangedWhileRead);
    digest.error = Error{std::move(text)};
  };
  for (;;) {
    for (std::size_t k = 0; taking && k < width_ && next < files.size(); ++k)
      if (held_[k].index == SIZE_MAX) {
        held_[k] = {next++};
        lanes_.start(k);
        ++held;
      }
    if (held == 0) return next;
    std::size_t stopAt = SIZE_MAX;  // the first file that failed this round
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < width_; ++k) {
      Lane& lane = held_[k];
      lane.got = 0;
      if (lane.index == SIZE_MAX) continue;
      const Part part = readPart(lane, files[lane.index].path);
      if (part == Part::Read) {
        bytes += lane.got;
        continue;
      }
      // Only a regular file longer than a chunk, whose first part is in
      // the page cache, is taken on; the files after one that is not are
      // left as they are.
      if (lane.offset == 0) taking = false;
      if (part == Part::Changed) {
        changed(lane.index);
        stopAt = std::min(stopAt, lane.index);
      }
      release(lane);
    }
    if (Progress* progress = activeProgress; progress != nullptr && bytes != 0)
      progress->addBytes(bytes);
    // The parts' whole chunks, one at a time in every lane; then each file
    // that ended finishes its tail on its own.
    for (std::size_t c = 0; c < kChunksPerRound; ++c) {
      bool fed = false;
      for (std::size_t k = 0; k < width_; ++k)
        if (held_[k].index != SIZE_MAX && held_[k].got >= (c + 1) * kChunk) {
          lanes_.feed(k, buffer(k) + c * kChunk);
          fed = true;
        }
      if (fed) lanes_.advance();
    }
    for (std::size_t k = 0; k < width_; ++k) {
      Lane& lane = held_[k];
      if (lane.index == SIZE_MAX) continue;
      lane.offset += lane.got;
      if (lane.offset < lane.first.stx_size) continue;
      const std::size_t whole = lane.got / kChunk * kChunk;
      Md5 rest = lanes_.rest(k);
      rest.update(buffer(k) + whole, lane.got - whole);
      SideBySideDigest& digest = digests[lane.index];
      digest.state = State::Done;
      digest.digest = rest.finish();
      digest.size = lane.first.stx_size;
      if (Progress* progress = activeProgress) progress->fileDone(0);
      release(lane);
    }
    // A file whose first round leaves it alone, with no other to come,
    // is read on its own: in the lanes, rounds would only slow it.
    if (held == 1 && (!taking || next == files.size()))
      for (Lane& lane : held_)
        if (lane.index != SIZE_MAX && lane.offset == kPart) {
          digests[lane.index] = {};
          release(lane);
        }
    // Nothing after a file that failed is wanted: its caller stops there.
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
                                             std::span<SideBySideDigest> digests) {
  for (const SideBySideFile& file : files)
    if (unreachableErrno(file.path) != 0) return 0;
  SideBySide* sides = SideBySide::get();
  if (sides == nullptr) return 0;
    // Lines held for the ring go out now, and a file it holds open is closed,
    // before the rounds begin: they may take long, and only one file is to be
    // open at a time.
#if HASHWICK_URING
  ringRelease();
#else
  writeHeldOutput();
#endif
  try {
    return sides->hash(files.first(std::min(files.size(), digests.size())), digests);
  } catch (const std::bad_alloc&) {
    // No memory for an error's text: every file is read on its own.
    sides->reset();
    for (SideBySideDigest& digest : digests) digest = {};
    return 0;
  }
}

}  // namespace hashwick
