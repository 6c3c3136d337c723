// SPDX-License-Identifier: MIT
// The terminal on POSIX: isatty, TIOCGWINSZ, the locale's variables, and
// an escape sequence to erase the line.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "std-streams.h"
#include "terminal.h"

namespace hashwick {

namespace {

// Whether standard output is a terminal too, where a line is shown (set
// only then), and whether the line is on the terminal now, as a signal
// handler reads it. It is set before the line is drawn and cleared after
// it is erased, so that a signal in between erases it (again, at worst).
bool outputIsTerminal = false;
volatile std::sig_atomic_t shown = 0;

// Back to the start of the line, and the line cleared.
constexpr char kErase[] = "\r\033[K";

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

void eraseProgressForError() {
  if (shown == 0) return;
  writeErrAsIs({std::string_view(kErase, sizeof kErase - 1)});
  shown = 0;
}

void eraseProgressForOutput() {
  if (outputIsTerminal) eraseProgressForError();
}

bool progressSharesOutput() { return outputIsTerminal; }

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
  writeErrAsIs({"\r", line, "\033[K"});
}

bool progressShown() { return shown != 0; }

void endProgress() { eraseProgressForError(); }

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

}  // namespace hashwick
