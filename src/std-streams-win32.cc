// SPDX-License-Identifier: MIT
// Standard output and error on Win32: a console gets UTF-16 text, files and
// pipes get the bytes as they are.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <new>

#include "std-streams.h"
#include "terminal.h"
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

}  // namespace

void writeOut(std::string_view line) {
  eraseProgressForOutput();
  noteOutput(writeAll(STD_OUTPUT_HANDLE, line));
}

void writeOut(std::initializer_list<std::string_view> line) {
  eraseProgressForOutput();
  noteOutput(writeAll(STD_OUTPUT_HANDLE, line));
}

void writeErr(std::string_view line) {
  eraseProgressForError();
  writeAll(STD_ERROR_HANDLE, line);
}

void writeErr(std::initializer_list<std::string_view> line) {
  eraseProgressForError();
  writeAll(STD_ERROR_HANDLE, line);
}

void writeErrAsIs(std::initializer_list<std::string_view> parts) {
  writeAll(STD_ERROR_HANDLE, parts);
}

std::optional<std::string> outputFailure() {
  if (outputError == 0) return std::nullopt;
  return systemMessage(outputError);
}

}  // namespace hashwick
