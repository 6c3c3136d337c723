// SPDX-License-Identifier: MIT
// The console on POSIX: standard output and error are file descriptors 1
// and 2, and the command line is `argv` as it is.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "console.h"

namespace hashwick {

namespace {

// The first failed write to standard output (an errno value), or 0.
int outputError = 0;

// Writes all of `data`; on failure gives the errno value.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void writeOut(std::string_view line) {
  const int err = writeAll(STDOUT_FILENO, line);
  if (err != 0 && err != EPIPE && outputError == 0) outputError = err;
}

void writeErr(std::string_view line) { writeAll(STDERR_FILENO, line); }

std::optional<std::string> outputFailure() {
  if (outputError == 0) return std::nullopt;
  return std::string(std::strerror(outputError));
}

void initProcess() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace hashwick
