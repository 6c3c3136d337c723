// SPDX-License-Identifier: MIT
// The process on Win32: no error dialogs, the command line from the
// system's UTF-16 copy of it, and the tick count.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: shellapi.h depends on it.
#include <shellapi.h>

#include <cwchar>

#include "process.h"
#include "win32-text.h"

namespace hashwick {

void initProcess() {
  // A closed pipe or a file-size limit raises no signal here: the write
  // simply fails.
  // No "insert a disk" or similar dialog: such a failure is an error value.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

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

std::uint64_t coarseClock() { return GetTickCount64(); }

}  // namespace hashwick
