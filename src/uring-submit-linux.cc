// SPDX-License-Identifier: MIT
#include "uring-submit-linux.h"

#include <unistd.h>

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
  io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
  const bool stats = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_STATX);
  if (probe != nullptr) io_uring_free_probe(probe);
  if (!stats || io_uring_register_ring_fd(&ring_) != 1) {
    io_uring_queue_exit(&ring_);
    return false;
  }
  ::close(fd);
  ring_.ring_fd = -1;  // from here on reached by its registered index only
  return true;
}

void RingSubmitter::submitInBackground(unsigned count) {
  int submitted;
  do submitted = io_uring_submit(&ring_);
  while (submitted == -EINTR);
  if (submitted > 0) inBackground_ += static_cast<unsigned>(submitted);
  if (submitted != static_cast<int>(count)) turnOff();
}

void RingSubmitter::settle() {
  while (inBackground_ != 0) {
    io_uring_cqe* cqe = nullptr;
    const int err = io_uring_wait_cqe(&ring_, &cqe);
    if (err == -EINTR) continue;
    if (err < 0) {
      // Nothing more will come: the ring is given up with them.
      inBackground_ = 0;
      turnOff();
      return;
    }
    io_uring_cqe_seen(&ring_, cqe);
    --inBackground_;
  }
}

unsigned RingSubmitter::submitAndCollect(unsigned count, long* results) {
  settle();
  // A signal that came before anything was submitted (a stop and a
  // continue, say) leaves the entries queued: submitted again.
  int submitted;
  do submitted = io_uring_submit_and_wait(&ring_, count);
  while (submitted == -EINTR);
  // A submission cut short (with IORING_SETUP_SUBMIT_ALL only a lack of
  // memory does that) is collected as far as it went.
  const unsigned expected = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
  unsigned seen = 0;
  while (seen < expected) {
    io_uring_cqe* cqe = nullptr;
    const int err = io_uring_wait_cqe(&ring_, &cqe);
    if (err == -EINTR) continue;
    if (err < 0) break;
    results[cqe->user_data] = cqe->res;
    io_uring_cqe_seen(&ring_, cqe);
    ++seen;
  }
  return seen;
}

}  // namespace hashwick
