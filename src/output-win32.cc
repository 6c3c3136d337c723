// SPDX-License-Identifier: MIT
// Standard output as a listing's Output on Win32.
#include <windows.h>

#include <cstdint>

#include "output.h"

namespace hashwick {

// The file on disk that standard output writes to, by its volume and file
// index. The walk's listing and the operands' status queries give no file
// indexes to compare with it: a regular file among operands may then be
// it, and is read once the lines before it are out (hashArgs).
FileNumber StandardOutput::outputFile() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK)
    return {};
  // A handle opened for writing alone may not be asked (no right to read
  // its attributes): a file all the same, of an index not known.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(out, &info)) return {0, UINT64_MAX};
  const std::uint64_t index =
      static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return {info.dwVolumeSerialNumber, index != 0 ? index : 1};
}

}  // namespace hashwick
