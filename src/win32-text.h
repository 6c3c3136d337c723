// SPDX-License-Identifier: MIT
// Text shared by the Win32 modules: UTF-8 to and from the wide strings of
// the system calls, and the system's message for an error code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "utf16.h"

namespace hashwick {

inline std::wstring toWide(std::string_view text) {
  const std::u16string units = utf16FromUtf8(text);
  return std::wstring(units.begin(), units.end());
}

inline std::string fromWide(const wchar_t* text, std::size_t size) {
  return utf8FromUtf16(std::u16string(text, text + size));
}

// The system's message for `code`, in UTF-8, without its line break.
inline std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (size == 0 || buffer == nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
    return text;
  }
  std::string message = fromWide(buffer, size);
  LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace hashwick
