// SPDX-License-Identifier: MIT
// Standard output as a listing's Output on POSIX: file descriptor 1.
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace hashwick {

FileNumber StandardOutput::outputFile() {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace hashwick
