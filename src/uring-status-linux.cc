// SPDX-License-Identifier: MIT
#include "uring-status-linux.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace hashwick {

static_assert(kRingCapacity <= RingSubmitter::kEntries,
              "a submission of status queries must fit the ring");

void RingStatus::lookUp(std::span<const char* const> paths) {
  // Each name is copied as its query is submitted; the answers, dropped,
  // go to lookedUp_, free again once the queries before have come back.
  ring_.settle();
  if (!ring_.on()) return;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    io_uring_sqe* sqe = ring_.entry();
    io_uring_prep_statx(sqe, AT_FDCWD, paths[i], 0, STATX_TYPE, &lookedUp_[i]);
    sqe->user_data = i;
  }
  ring_.submitInBackground(static_cast<unsigned>(paths.size()));
}

void RingStatus::statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses) {
  // Not linked: the queries wait side by side, each in a worker of its own
  // where the file system keeps them waiting.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    io_uring_sqe* sqe = ring_.entry();
    io_uring_prep_statx(sqe, AT_FDCWD, paths[i], 0, STATX_TYPE | STATX_SIZE | STATX_INO,
                        &stats_[i]);
    sqe->user_data = i;
  }
  const auto submitting = static_cast<unsigned>(paths.size());
  results_.fill(kPending);
  if (ring_.submitAndCollect(submitting, results_.data()) != submitting) {
    ring_.turnOff();
    return;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const long result = results_[i];
    // A query the kernel would not make here, or one cut short for want
    // of memory, says nothing of the path.
    if (result == kPending || refused(result) || result == -ENOMEM || result == -EINTR) continue;
    if (result < 0) {
      statuses[i] = {PathStatus::State::Missing};
      continue;
    }
    const struct statx& st = stats_[i];
    const FileKind kind = S_ISDIR(st.stx_mode)   ? FileKind::Directory
                          : S_ISREG(st.stx_mode) ? FileKind::Regular
                                                 : FileKind::Other;
    statuses[i] = {PathStatus::State::Found, kind, st.stx_size,
                   makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  }
}

}  // namespace hashwick
