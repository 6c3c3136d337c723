// SPDX-License-Identifier: MIT
// The console on POSIX: standard output and error are file descriptors 1
// and 2, and the command line is `argv` as it is.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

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

// Keeps the first failure of standard output; a closed pipe is none.
void noteOutputError(int err) {
  if (err != 0 && err != EPIPE && outputError == 0) outputError = err;
}

#if HASHWICK_URING
bool holding = false;
HeldOutput held;
#endif

}  // namespace

void writeOut(std::string_view line) {
#if HASHWICK_URING
  if (holding) {
    held.bytes += line;
    held.ends.push_back(held.bytes.size());
    return;
  }
#endif
  noteOutputError(writeAll(STDOUT_FILENO, line));
}

void writeErr(std::string_view line) {
  writeHeldOutput();
  writeAll(STDERR_FILENO, line);
}

void writeHeldOutput() {
#if HASHWICK_URING
  std::size_t start = 0;
  for (std::size_t end : held.ends) {
    noteOutputError(
        writeAll(STDOUT_FILENO, std::string_view(held.bytes).substr(start, end - start)));
    start = end;
  }
  held.bytes.clear();
  held.ends.clear();
#endif
}

#if HASHWICK_URING
void holdOutput(bool on) {
  if (!on) writeHeldOutput();
  holding = on;
}

void takeHeldOutput(HeldOutput& into) { std::swap(into, held); }

void settleOutput(std::string_view line, long result) {
  if (result >= 0) {
    noteOutputError(writeAll(STDOUT_FILENO, line.substr(static_cast<std::size_t>(result))));
  } else if (result == -EINTR) {
    noteOutputError(writeAll(STDOUT_FILENO, line));
  } else {
    noteOutputError(static_cast<int>(-result));
  }
}
#endif

std::optional<std::string> outputFailure() {
  writeHeldOutput();
  if (outputError == 0) return std::nullopt;
  return std::string(std::strerror(outputError));
}

void initProcess() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace hashwick
