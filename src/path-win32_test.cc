// SPDX-License-Identifier: MIT
// The Windows path rules are plain string work, so they are tested on
// every build host.
#include <gtest/gtest.h>

#include "path.h"

namespace hashwick {
namespace {

TEST(PathWin32, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"a/b\\c", "a\\b\\c"},
      {"a\\\\b/", "a\\b"},
      {".\\a\\.\\b\\", "a\\b"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\", "\\"},
      {"/..\\a", "\\a"},
      // Drive letters are kept; "C:" alone is the drive's current directory.
      {"C:", "C:."},
      {"c:\\", "c:\\"},
      {"C:/a/../b", "C:\\b"},
      {"C:a\\..", "C:."},
      {"C:..\\a", "C:..\\a"},
      {"C:\\..", "C:\\"},
      // UNC prefixes are kept whole and never left by "..".
      {"\\\\host\\share", "\\\\host\\share"},
      {"//host/share/a/../..", "\\\\host\\share\\"},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
      // No prefix: a "\\\\" run without a host is just a root.
      {"\\\\\\a", "\\a"},
      // Cleaning must not create a drive letter out of an element.
      {"x\\..\\C:y", ".\\C:y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

TEST(PathWin32, Join) {
  EXPECT_EQ(joinPath("d/", "x"), "d\\x");
  EXPECT_EQ(joinPath(".\\d", "x"), "d\\x");
  EXPECT_EQ(joinPath(".", "x"), "x");
  EXPECT_EQ(joinPath("C:", "x"), "C:x");
  EXPECT_EQ(joinPath("C:\\", "x"), "C:\\x");
  EXPECT_EQ(joinPath("\\\\h\\s", "x"), "\\\\h\\s\\x");
}

}  // namespace
}  // namespace hashwick
