// SPDX-License-Identifier: MIT
#include "uring-output-linux.h"

#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hashwick {

void RingOutput::start() {
  // Lines go out with the files' calls only where standard output is a
  // stream (a pipe, a terminal, a socket). The ring completes a short write
  // to a regular file or a block device by a further write of its own, and
  // when that one fails (a file-size limit, a full disk) it reports the
  // bytes written without moving the file's position past them: the rest
  // of the line would be written over them. There, lines go out as ever.
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) == 0 && !S_ISREG(out.st_mode) && !S_ISBLK(out.st_mode))
    holdOutput(true);
}

unsigned RingOutput::queue(io_uring& ring, std::uint64_t op, unsigned indexShift) {
  lines_.bytes.clear();
  lines_.ends.clear();
  takeHeldOutput(lines_);
  const std::size_t count = lines_.ends.size();

  // Lines beyond the ring's room are written first, the ordinary way.
  first_ = count > kEntries ? count - kEntries : 0;
  for (std::size_t i = 0; i < first_; ++i) settleOutput(line(i), 0);

  // The writes, linked so that each waits for the one before: standard
  // output may be a pipe that is full. A write that fails or falls short
  // cancels those after it; all of them are settled afterwards.
  writes_.fill(kNotWritten);
  for (std::size_t i = first_; i < count; ++i) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    const std::string_view text = line(i);
    io_uring_prep_write(sqe, STDOUT_FILENO, text.data(), static_cast<unsigned>(text.size()),
                        static_cast<__u64>(-1));
    if (i + 1 < count) sqe->flags |= IOSQE_IO_LINK;
    sqe->user_data = op | ((i - first_) << indexShift);
  }
  return static_cast<unsigned>(count - first_);
}

bool RingOutput::settle() {
  // Every line is settled in order: written in full, or its failure kept and
  // the rest of it written as an ordinary write would; a line whose write
  // was cancelled or never made is written now.
  bool linesWent = true;
  for (std::size_t i = first_; i < lines_.ends.size(); ++i) {
    const long result = writes_[i - first_];
    const std::string_view text = line(i);
    if (result == static_cast<long>(text.size())) continue;
    linesWent = false;
    settleOutput(text, result == kNotWritten || result == -ECANCELED ? 0 : result);
  }
  lines_.bytes.clear();
  lines_.ends.clear();
  return linesWent;
}

}  // namespace hashwick
