// SPDX-License-Identifier: MIT
// Standard output and error on POSIX: file descriptors 1 and 2.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "std-streams.h"
#include "terminal.h"

namespace hashwick {

namespace {

// The first failed write to standard output (an errno value), or 0.
int outputError = 0;

// The most parts a line is written in.
constexpr std::size_t kMaxParts = 8;

// Writes all of `parts`, in one call unless the system takes less; on
// failure gives the errno value.
int writeAll(int fd, std::initializer_list<std::string_view> parts) {
  struct iovec vec[kMaxParts];
  int count = 0;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    // Fewer than kMaxParts are ever given; more would be a fault here.
    if (count == static_cast<int>(kMaxParts)) return EINVAL;
    vec[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  struct iovec* next = vec;
  while (count > 0) {
    ssize_t n = ::writev(fd, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Drops what was written: whole parts, then the front of the next one.
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return 0;
}

// Keeps the first failure of standard output; a closed pipe is none.
void keepOutputError(int err) {
  if (err != 0 && err != EPIPE && outputError == 0) outputError = err;
}

}  // namespace

void writeOut(std::initializer_list<std::string_view> line) {
  eraseProgressForOutput();
  keepOutputError(writeAll(STDOUT_FILENO, line));
}

void writeOut(std::string_view line) { writeOut({line}); }

void writeErr(std::initializer_list<std::string_view> line) {
  eraseProgressForError();
  writeAll(STDERR_FILENO, line);
}

void writeErr(std::string_view line) { writeErr({line}); }

void writeErrAsIs(std::initializer_list<std::string_view> parts) { writeAll(STDERR_FILENO, parts); }

std::optional<std::string> outputFailure() {
  if (outputError == 0) return std::nullopt;
  return std::string(std::strerror(outputError));
}

}  // namespace hashwick
