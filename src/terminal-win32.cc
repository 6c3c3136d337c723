// SPDX-License-Identifier: MIT
// The terminal on Win32: the console's screen buffer for its width, a
// carriage return and spaces to erase the line (which every console takes,
// not every one an escape sequence), and a Ctrl+C handler.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "std-streams.h"
#include "terminal.h"

namespace hashwick {

namespace {

// Whether standard output is a console too, where a line is shown (set
// only then), and how many columns of the console the line shown takes (0:
// none is). The Ctrl+C handler runs on a thread of its own, so the count
// is atomic.
bool outputIsConsole = false;
std::atomic<std::size_t> shownColumns{0};

// Ctrl+C or Ctrl+Break: the line is erased, and the system's handler
// ends the process as it would have.
BOOL WINAPI eraseOnBreak(DWORD) {
  eraseProgressForError();
  return FALSE;
}

}  // namespace

void eraseProgressForError() {
  const std::size_t columns = shownColumns.exchange(0);
  if (columns == 0) return;
  std::string blank(columns + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  writeErrAsIs({blank});
}

void eraseProgressForOutput() {
  if (outputIsConsole) eraseProgressForError();
}

bool progressSharesOutput() { return outputIsConsole; }

bool startProgress() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  DWORD mode;
  if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) return false;
  outputIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  SetConsoleCtrlHandler(eraseOnBreak, TRUE);
  return true;
}

void drawProgress(std::string_view line) {
  // Over a blank line as wide as the console less its last column (which
  // some consoles wrap at once): the line before goes whatever its width.
  const std::size_t columns = std::max<std::size_t>(terminalColumns(), 2) - 1;
  std::string blank(columns + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  shownColumns = columns;
  writeErrAsIs({blank, line});
}

bool progressShown() { return shownColumns != 0; }

void endProgress() { eraseProgressForError(); }

std::size_t terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? static_cast<std::size_t>(width) : 80;
}

// Text reaches a console as UTF-16, whatever its code page.
bool terminalUtf8() { return true; }

}  // namespace hashwick
