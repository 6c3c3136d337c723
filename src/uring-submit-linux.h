// SPDX-License-Identifier: MIT
// The run's io_uring itself: set up once, on first use, where the kernel
// gives one with every operation needed; each submission it makes carries
// the held lines of standard output at its head (RingOutput), and its
// completions are collected for the one who queued it. It also holds the
// one slot of the ring's own descriptors that files are opened to, and the
// file left open there till the next submission. The reads and queries
// made through it are in uring-first-read-linux.cc,
// uring-batch-read-linux.cc and uring-status-linux.cc.
#pragma once

#include <liburing.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "uring-output-linux.h"

namespace hashwick {

// What a completion answers: the operation in the low bits, and above
// them the line's index for a write, the file's place in its batch for a
// file's operation.
enum RingOp : std::uint64_t {
  kWrite,
  kClosePrevious,
  kOpen,
  kFirstRead,
  kEndRead,
  kClose,
  kInstall,
  kStat,
};
inline constexpr unsigned kOpBits = 4;
static_assert(kStat < (1u << kOpBits), "every operation must fit its bits");
// The results of one file's operations, kFileResults of them, by RingOp.
inline constexpr std::size_t kFileResults = kStat + 1;

// Installs a descriptor of the ring's own as one of the process's (Linux
// 6.8; IORING_OP_FIXED_FD_INSTALL, newer than liburing 2.3's headers).
inline constexpr int kOpFixedFdInstall = 54;

// A result not yet in.
inline constexpr long kPending = LONG_MIN;

// Results that say the kernel cannot do what is asked of it here, rather
// than anything about the file: the ring is given up for the rest of the run.
inline bool refused(long result) {
  return result == -EINVAL || result == -EOPNOTSUPP || result == -ENOSYS || result == -EBADF ||
         result == -EAGAIN || result == -ECANCELED;
}

class RingSubmitter {
 public:
  // The ring's size: the most entries one submission may queue. Each
  // submission starts with the held lines (kLineEntries at most: the
  // multi-buffer engine's lanes finish at most a few dozen at once; any
  // more go out by ordinary writes first) and, where a file is held open,
  // its close (kCloseEntries); the rooms that queue more check that theirs
  // fit.
  static constexpr unsigned kEntries = 256;
  static constexpr unsigned kLineEntries = RingOutput::kEntries;
  static constexpr unsigned kCloseEntries = 1;

  // Sets the ring up; on() says whether it was had.
  RingSubmitter() { on_ = setUp(); }

  // Whether the ring is in use: set up, and not given up since.
  bool on() const { return on_; }
  // Whether the kernel installs a ring descriptor as one of the process's
  // (Linux 6.8), and whether it still may this run.
  bool canHandOver() const { return canHandOver_; }
  void stopHandingOver() { canHandOver_ = false; }
  // Whether the kernel queries a file's status in the ring (Linux 5.6).
  bool canStat() const { return canStat_; }

  // The next entry to fill in; the ring is sized so that there is one.
  io_uring_sqe* entry() { return io_uring_get_sqe(&ring_); }
  // Queues the held lines of standard output; gives how many.
  unsigned queueLines() { return output_.queue(ring_, kWrite, kOpBits); }
  // Queues the close of the file held open, if one is, hard-linked to
  // what comes after it; gives how many (kCloseEntries at most).
  unsigned queueClosePrevious();
  // Whether a file is held open in the ring's slot, till the next
  // submission; set by whoever opened or closed it.
  bool slotOpen() const { return slotOpen_; }
  void holdSlot(bool open) { slotOpen_ = open; }

  // Submits what is queued and collects `count` completions: the writes'
  // into the held output, the others into `file` (kFileResults a file, by
  // the place and operation their tags carry); gives how many came.
  unsigned submitAndCollect(unsigned count, long* file);
  // Settles the held lines of the submission made; gives whether the ring
  // wrote all of them in full.
  bool settleLines() { return output_.settle(); }

  // Writes the held lines and closes the file held open, if any, in one
  // submission.
  void release();
  // Gives the ring up: the held lines go out, and output is written as it
  // comes from here on; the file still open in it is closed.
  void turnOff();

 private:
  bool setUp();
  bool supportsEverything();

  bool on_ = false;
  bool canHandOver_ = false;
  bool canStat_ = false;
  bool slotOpen_ = false;
  io_uring ring_{};
  RingOutput output_;  // the held lines of the submission at hand
};

}  // namespace hashwick
