// SPDX-License-Identifier: MIT
// The run's io_uring itself: set up once, on first use, where the kernel
// gives one with every operation needed; its submissions' completions are
// collected for the one who queued them (RingStatus).
#pragma once

#include <liburing.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace hashwick {

// A result not yet in.
inline constexpr long kPending = LONG_MIN;

// Results that say the kernel cannot do what is asked of it here, rather
// than anything about the path: the query is left for the plain call.
inline bool refused(long result) {
  return result == -EINVAL || result == -EOPNOTSUPP || result == -ENOSYS || result == -EBADF ||
         result == -EAGAIN || result == -ECANCELED;
}

class RingSubmitter {
 public:
  // The ring's size: the most entries one submission may queue.
  static constexpr unsigned kEntries = 64;

  // Sets the ring up; on() says whether it was had.
  RingSubmitter() { on_ = setUp(); }

  // Whether the ring is in use: set up, and not given up since.
  bool on() const { return on_; }

  // The next entry to fill in; the ring is sized so that there is one.
  io_uring_sqe* entry() { return io_uring_get_sqe(&ring_); }

  // Submits what is queued and collects `count` completions, each into
  // `results` at the place its tag (user_data) gives; gives how many came.
  // No other submission may be in flight.
  unsigned submitAndCollect(unsigned count, long* results);

  // Submits what is queued, `count` entries, without waiting for them: their
  // completions are collected, and dropped, by settle().
  void submitInBackground(unsigned count);
  // Waits for the completions of what was submitted in the background.
  void settle();

  // Gives the ring up for the rest of the run.
  void turnOff() { on_ = false; }

 private:
  bool setUp();

  bool on_ = false;
  unsigned inBackground_ = 0;  // completions to come of submitInBackground
  io_uring ring_{};
};

}  // namespace hashwick
