// SPDX-License-Identifier: MIT
// The console on POSIX: standard output and error are file descriptors 1
// and 2, and the command line is `argv` as it is.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "console.h"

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
void noteOutputError(int err) {
  if (err != 0 && err != EPIPE && outputError == 0) outputError = err;
}

#if HASHWICK_URING
bool holding = false;
HeldOutput held;
#endif

// The progress line: whether standard output is a terminal too, where a
// line is shown (set only then), and whether the line is on the terminal
// now, as a signal handler reads it. It is set before the line is drawn
// and cleared after it is erased, so that a signal in between erases it
// (again, at worst).
bool outputIsTerminal = false;
volatile std::sig_atomic_t shown = 0;

// Back to the start of the line, and the line cleared.
constexpr char kErase[] = "\r\033[K";

void eraseProgress() {
  if (shown == 0) return;
  writeAll(STDERR_FILENO, {std::string_view(kErase, sizeof kErase - 1)});
  shown = 0;
}

// SIGINT and SIGTERM while a line may be shown: the line is erased, and the
// signal does what it would have done (it is blocked in here, and comes
// again, to its default action, as this returns).
extern "C" void eraseAndRaise(int sig) {
  if (shown != 0 && ::write(STDERR_FILENO, kErase, sizeof kErase - 1) < 0) {
    // Nothing more can be done for the terminal.
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void writeOut(std::initializer_list<std::string_view> line) {
  // Written at once, after any held lines: holding it would take a copy.
  writeHeldOutput();
  if (outputIsTerminal) eraseProgress();
  noteOutputError(writeAll(STDOUT_FILENO, line));
}

void writeOut(std::string_view line) {
#if HASHWICK_URING
  if (holding) {
    held.bytes += line;
    held.ends.push_back(held.bytes.size());
    return;
  }
#endif
  if (outputIsTerminal) eraseProgress();
  noteOutputError(writeAll(STDOUT_FILENO, {line}));
}

void writeErr(std::initializer_list<std::string_view> line) {
  writeHeldOutput();
  eraseProgress();
  writeAll(STDERR_FILENO, line);
}

void writeErr(std::string_view line) { writeErr({line}); }

void writeHeldOutput() {
#if HASHWICK_URING
  std::size_t start = 0;
  for (std::size_t end : held.ends) {
    noteOutputError(
        writeAll(STDOUT_FILENO, {std::string_view(held.bytes).substr(start, end - start)}));
    start = end;
  }
  held.bytes.clear();
  held.ends.clear();
#endif
}

#if HASHWICK_URING
void holdOutput(bool on) {
  if (!on) writeHeldOutput();
  // Not where a progress line shares the terminal: each line must erase it.
  holding = on && !outputIsTerminal;
}

void takeHeldOutput(HeldOutput& into) { std::swap(into, held); }

void settleOutput(std::string_view line, long result) {
  if (result >= 0) {
    noteOutputError(writeAll(STDOUT_FILENO, {line.substr(static_cast<std::size_t>(result))}));
  } else if (result == -EINTR) {
    noteOutputError(writeAll(STDOUT_FILENO, {line}));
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

FileNumber StandardOutput::outputFile() {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void initProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool startProgress() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
  if (::isatty(STDERR_FILENO) == 0) return false;
  outputIsTerminal = ::isatty(STDOUT_FILENO) != 0;
  // Not where the signal is ignored (a command started in the background,
  // or under nohup): it stays so.
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = eraseAndRaise;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  return true;
}

void drawProgress(std::string_view line) {
  shown = 1;
  writeAll(STDERR_FILENO, {"\r", line, "\033[K"});
}

bool progressShown() { return shown != 0; }

void endProgress() { eraseProgress(); }

std::size_t terminalColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool terminalUtf8() {
  static const bool utf8 = [] {
    // The first of these that is set names the character set.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      return std::strstr(value, "UTF-8") != nullptr || std::strstr(value, "utf8") != nullptr ||
             std::strstr(value, "UTF8") != nullptr || std::strstr(value, "utf-8") != nullptr;
    }
    return false;
  }();
  return utf8;
}

std::uint64_t coarseClock() {
#ifdef CLOCK_MONOTONIC_COARSE
  // Linux: read in the process (vDSO), at the resolution of the kernel's tick.
  constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
  struct timespec now {};
  ::clock_gettime(kClock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace hashwick
