// SPDX-License-Identifier: MIT
// The console on Win32: a console gets UTF-16 text, files and pipes get
// the bytes as they are, and the command line comes from the system's
// UTF-16 copy of it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: shellapi.h depends on it.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "console.h"
#include "win32-text.h"

namespace hashwick {

namespace {

// The first failed write to standard output (a system error code), or 0.
DWORD outputError = 0;

// Writes all of `data`; on failure gives the system's error code.
DWORD writeAll(DWORD which, std::string_view data) {
  const HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  DWORD mode;
  if (GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 text correctly whatever its code page.
    std::wstring text;
    try {
      text = toWide(data);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
      if (!WriteConsoleW(out, text.data() + done, chunk, &n, nullptr)) return GetLastError();
      if (n == 0) return ERROR_WRITE_FAULT;
      done += n;
    }
    return 0;
  }
  // Files and pipes get the bytes as they are: no code page, no CR added.
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(out, data.data(), chunk, &n, nullptr)) return GetLastError();
    if (n == 0) return ERROR_WRITE_FAULT;
    data.remove_prefix(n);
  }
  return 0;
}

// Writes a line given in parts with one call to the system, joined in a
// buffer; should there be no memory for the buffer, part by part.
DWORD writeAll(DWORD which, std::initializer_list<std::string_view> parts) {
  std::string line;
  try {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    line.reserve(size);
  } catch (const std::bad_alloc&) {
    for (std::string_view part : parts)
      if (const DWORD err = writeAll(which, part); err != 0) return err;
    return 0;
  }
  for (std::string_view part : parts) line += part;
  return writeAll(which, line);
}

// Keeps the first failure of a write to standard output.
void noteOutput(DWORD err) {
  // A pipe whose reader has gone (or is going) is the closed-pipe case.
  const bool closedPipe =
      err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED;
  if (err != 0 && !closedPipe && outputError == 0) outputError = err;
}

// The progress line: whether standard output is a console too, where a
// line is shown (set only then), and how many columns of the console the
// line shown takes (0: none is). A console is cleared by spaces: every
// console takes a carriage return and spaces, not every one an escape
// sequence. The Ctrl+C handler runs on a thread of its own, so the count
// is atomic.
bool outputIsConsole = false;
std::atomic<std::size_t> shownColumns{0};

// Erases the line shown, if any.
void eraseProgress() {
  const std::size_t columns = shownColumns.exchange(0);
  if (columns == 0) return;
  std::string blank(columns + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  writeAll(STD_ERROR_HANDLE, blank);
}

// Ctrl+C or Ctrl+Break: the line is erased, and the system's handler
// ends the process as it would have.
BOOL WINAPI eraseOnBreak(DWORD) {
  eraseProgress();
  return FALSE;
}

}  // namespace

void writeOut(std::string_view line) {
  if (outputIsConsole) eraseProgress();
  noteOutput(writeAll(STD_OUTPUT_HANDLE, line));
}

void writeOut(std::initializer_list<std::string_view> line) {
  if (outputIsConsole) eraseProgress();
  noteOutput(writeAll(STD_OUTPUT_HANDLE, line));
}

void writeErr(std::string_view line) {
  eraseProgress();
  writeAll(STD_ERROR_HANDLE, line);
}

void writeErr(std::initializer_list<std::string_view> line) {
  eraseProgress();
  writeAll(STD_ERROR_HANDLE, line);
}

// The walk on Windows gives no file numbers to compare.
FileNumber StandardOutput::outputFile() { return {}; }

// Nothing is held back on Windows.
void writeHeldOutput() {}

std::optional<std::string> outputFailure() {
  if (outputError == 0) return std::nullopt;
  return systemMessage(outputError);
}

void initProcess() {
  // A closed pipe or a file-size limit raises no signal here: the write
  // simply fails.
  // No "insert a disk" or similar dialog: such a failure is an error value.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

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
  std::string text(columns + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  text += line;
  shownColumns = columns;
  writeAll(STD_ERROR_HANDLE, text);
}

bool progressShown() { return shownColumns != 0; }

void endProgress() { eraseProgress(); }

std::size_t terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? static_cast<std::size_t>(width) : 80;
}

// Text reaches a console as UTF-16, whatever its code page.
bool terminalUtf8() { return true; }

std::uint64_t coarseClock() { return GetTickCount64(); }

std::vector<std::string> commandArguments(int, char**) {
  // The C runtime's `argv` went through the ANSI code page; the system's
  // UTF-16 command line has every character.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(fromWide(wide[i], std::wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

}  // namespace hashwick
