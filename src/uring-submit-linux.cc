// SPDX-License-Identifier: MIT
#include "uring-submit-linux.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace hashwick {

bool RingSubmitter::setUp() {
  // Completions are collected only when waited for, by the one thread that
  // submits (Linux 6.1). Every flag here is one an older kernel refuses.
  io_uring_params params{};
  params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  int err = io_uring_queue_init_params(kEntries, &ring_, &params);
  if (err == -EINVAL) {
    params = io_uring_params{};
    params.flags = IORING_SETUP_SUBMIT_ALL;  // Linux 5.18
    err = io_uring_queue_init_params(kEntries, &ring_, &params);
  }
  // Turned off, filtered out (EPERM, ENOSYS), no descriptor free (EMFILE),
  // no memory to lock (ENOMEM on older kernels).
  if (err < 0) return false;
  // The ring's descriptor is registered with the ring and closed, so that
  // the process has every descriptor free that it had without it (Linux
  // 5.18): the walk may need the last one, and a closed standard output
  // (whose number the ring may have taken) stays closed.
  const int fd = ring_.ring_fd;
  const int noFile = -1;
  if (!supportsEverything() || io_uring_register_files(&ring_, &noFile, 1) != 0 ||
      io_uring_register_ring_fd(&ring_) != 1) {
    io_uring_queue_exit(&ring_);
    return false;
  }
  ::close(fd);
  ring_.ring_fd = -1;  // from here on reached by its registered index only
  RingOutput::start();
  return true;
}

bool RingSubmitter::supportsEverything() {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
  if (probe == nullptr) return false;
  bool all = true;
  for (int op : {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_WRITE, IORING_OP_CLOSE})
    all = all && io_uring_opcode_supported(probe, op);
  canHandOver_ = io_uring_opcode_supported(probe, kOpFixedFdInstall) != 0;
  canStat_ = io_uring_opcode_supported(probe, IORING_OP_STATX) != 0;
  io_uring_free_probe(probe);
  return all;
}

unsigned RingSubmitter::queueClosePrevious() {
  if (!slotOpen_) return 0;
  io_uring_sqe* sqe = entry();
  io_uring_prep_close_direct(sqe, 0);
  sqe->flags |= IOSQE_IO_HARDLINK;
  sqe->user_data = kClosePrevious;
  return kCloseEntries;
}

unsigned RingSubmitter::submitAndCollect(unsigned count, long* file) {
  // A signal that came before anything was submitted (a stop and a
  // continue, say) leaves the entries queued: submitted again.
  int submitted;
  do submitted = io_uring_submit_and_wait(&ring_, count);
  while (submitted == -EINTR);
  // A submission cut short leaves operations that would run later, out of
  // order: the ring is given up before they can. (With IORING_SETUP_SUBMIT_ALL
  // only a lack of memory does that.)
  const unsigned expected = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
  constexpr std::uint64_t opMask = (1u << kOpBits) - 1;
  unsigned seen = 0;
  while (seen < expected) {
    io_uring_cqe* cqe = nullptr;
    const int err = io_uring_wait_cqe(&ring_, &cqe);
    if (err == -EINTR) continue;
    if (err < 0) break;
    const std::uint64_t data = cqe->user_data;
    if ((data & opMask) == kWrite)
      output_.complete(data >> kOpBits, cqe->res);
    else
      file[(data >> kOpBits) * kFileResults + (data & opMask)] = cqe->res;
    io_uring_cqe_seen(&ring_, cqe);
    ++seen;
  }
  return seen;
}

void RingSubmitter::release() {
  const unsigned lineEntries = queueLines();
  unsigned submitting = lineEntries;
  if (slotOpen_) {
    io_uring_sqe* sqe = entry();
    io_uring_prep_close_direct(sqe, 0);
    sqe->user_data = kClosePrevious;
    ++submitting;
  }
  if (submitting == 0) return;
  long file[kFileResults];
  std::fill(std::begin(file), std::end(file), kPending);
  const bool complete = submitAndCollect(submitting, file) == submitting;
  const bool linesWent = settleLines();
  slotOpen_ = false;
  if (!complete || !linesWent) turnOff();
}

void RingSubmitter::turnOff() {
  on_ = false;
  RingOutput::stop();
  if (slotOpen_) io_uring_unregister_files(&ring_);
  slotOpen_ = false;
}

}  // namespace hashwick
