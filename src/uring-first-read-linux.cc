// SPDX-License-Identifier: MIT
#include "uring-first-read-linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace hashwick {

namespace {

// A file's submission queues at most the held lines, the file's open and
// its two reads, and one close: the file before's, where files are handed
// over (the last one is held open till the next submission), or this
// file's own, where they are not, never both. handOver submits its own
// entries, on an empty ring.
constexpr unsigned kOpenReadEntries = 3;
constexpr unsigned kHandOverEntries = 2;
static_assert(RingSubmitter::kLineEntries + kOpenReadEntries + RingSubmitter::kCloseEntries <=
                  RingSubmitter::kEntries,
              "a file's submission must fit the ring");
static_assert(kHandOverEntries <= RingSubmitter::kEntries, "a hand-over must fit the ring");

}  // namespace

RingFirstChunk RingFirstRead::read(const char* path, int flags, std::span<std::uint8_t> buffer) {
  const unsigned lineEntries = ring_.queueLines();
  const unsigned submitting = lineEntries + queueFile(path, flags, buffer);
  long file[kFileResults];
  std::fill(std::begin(file), std::end(file), kPending);
  const bool complete = ring_.submitAndCollect(submitting, file) == submitting;
  const bool linesWent = ring_.settleLines();
  return outcome(complete, linesWent, file, buffer.size());
}

unsigned RingFirstRead::queueFile(const char* path, int flags, std::span<std::uint8_t> buffer) {
  // The one before is closed first, then this one opened; a failed open
  // cancels the rest. The reads go on after a short or failed read (hard
  // links), and so does this file's close where it is in the same
  // submission, so the file is always closed.
  unsigned queued = kOpenReadEntries + ring_.queueClosePrevious();
  io_uring_sqe* sqe = ring_.entry();
  io_uring_prep_openat_direct(sqe, AT_FDCWD, path, flags, 0, 0);
  sqe->flags |= IOSQE_IO_LINK;
  sqe->user_data = kOpen;
  sqe = ring_.entry();
  io_uring_prep_read(sqe, 0, buffer.data(), static_cast<unsigned>(buffer.size()),
                     static_cast<__u64>(-1));
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  sqe->user_data = kFirstRead;
  // One byte is enough to tell whether the file goes on.
  sqe = ring_.entry();
  io_uring_prep_read(sqe, 0, &probe_, 1, static_cast<__u64>(-1));
  sqe->flags |= IOSQE_FIXED_FILE;
  sqe->user_data = kEndRead;
  if (!ring_.canHandOver()) {
    sqe->flags |= IOSQE_IO_HARDLINK;
    sqe = ring_.entry();
    io_uring_prep_close_direct(sqe, 0);
    sqe->user_data = kClose;
    ++queued;
  }
  return queued;
}

RingFirstChunk RingFirstRead::outcome(bool complete, bool linesWent, const long* file,
                                      std::size_t bufferSize) {
  // The reads were cancelled if the open failed; a failure of the file's own
  // (a file gone, or not to be read) leaves the ring on.
  const long open = file[kOpen], firstRead = file[kFirstRead], endRead = file[kEndRead];
  ring_.holdSlot(ring_.canHandOver() && open >= 0);
  // A busy file (a lease being broken: EAGAIN from an open that may not
  // wait) is the plain calls' to wait for, as they would without the ring.
  if (!complete || !linesWent || (open != -EAGAIN && refused(open)) ||
      (open >= 0 && (refused(firstRead) || refused(endRead)))) {
    ring_.turnOff();
    return {};
  }
  // A failure, or a short read that may not be the end: the ordinary calls.
  if (open < 0 || firstRead < 0 || endRead < 0) return {};
  if (endRead == 0) return {{BatchChunk::State::Whole, static_cast<std::size_t>(firstRead)}};
  if (ring_.canHandOver() && firstRead == static_cast<long>(bufferSize))
    return handOver(bufferSize);
  return {};
}

RingFirstChunk RingFirstRead::handOver(std::size_t size) {
  io_uring_sqe* sqe = ring_.entry();
  io_uring_prep_rw(kOpFixedFdInstall, sqe, 0, nullptr, 0, 0);
  sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  sqe->user_data = kInstall;
  sqe = ring_.entry();
  io_uring_prep_close_direct(sqe, 0);
  sqe->user_data = kClose;
  long file[kFileResults];
  std::fill(std::begin(file), std::end(file), kPending);
  const bool complete = ring_.submitAndCollect(kHandOverEntries, file) == kHandOverEntries;
  ring_.holdSlot(false);
  const long fd = file[kInstall];
  if (!complete) {
    if (fd >= 0) ::close(static_cast<int>(fd));
    ring_.turnOff();
    return {};
  }
  if (fd < 0) {
    // No descriptor free, or a kernel that will not: the ordinary calls,
    // which read the file from its start, here and from now on.
    ring_.stopHandingOver();
    return {};
  }
  // The ordinary reads go on after the byte that told the file goes on.
  return {{BatchChunk::State::Long, size}, static_cast<int>(fd), probe_};
}

}  // namespace hashwick
