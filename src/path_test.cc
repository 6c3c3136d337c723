// SPDX-License-Identifier: MIT
// Each case gives its input and what it becomes by the POSIX rules
// (path-posix.cc) and by the Windows rules (path-win32.cc): under POSIX "\"
// and "C:" are plain characters of a name, under Windows "/" is a separator
// too. This file is built with the platform's rules in the main tests and,
// as the Windows rules are plain string work, with those on every build
// host as well (hashwick_path_win32_tests); each build checks its column.
#include "path.h"

#include <gtest/gtest.h>

namespace hashwick {
namespace {

#if defined(_WIN32) || defined(HASHWICK_TEST_PATH_WIN32)
constexpr bool kWin32Rules = true;
#else
constexpr bool kWin32Rules = false;
#endif

template <typename Case>
const char* expected(const Case& c) {
  return kWin32Rules ? c.win32 : c.posix;
}

TEST(Path, Clean) {
  struct {
    const char* in;
    const char* posix;
    const char* win32;
  } const cases[] = {
      {"", ".", "."},
      {".", ".", "."},
      {"./", ".", "."},
      {"a", "a", "a"},
      {"a/", "a", "a"},
      {"./a", "a", "a"},
      {"a//b", "a/b", "a\\b"},
      {"a/./b/", "a/b", "a\\b"},
      {"a/../b", "b", "b"},
      {"a/..", ".", "."},
      {"..", "..", ".."},
      {"../..", "../..", "..\\.."},
      {"../a/..", "..", ".."},
      {"a/../..", "..", ".."},
      {"/", "/", "\\"},
      {"//", "/", "\\"},
      {"/..", "/", "\\"},
      {"/../a", "/a", "\\a"},
      {"/a/b/../c", "/a/c", "\\a\\c"},
      {".//a/.", "a", "a"},
      {"a/b\\c", "a/b\\c", "a\\b\\c"},
      {"a\\\\b/", "a\\\\b", "a\\b"},
      {".\\a\\.\\b\\", ".\\a\\.\\b\\", "a\\b"},
      {"a\\..\\..\\b", "a\\..\\..\\b", "..\\b"},
      {"\\", "\\", "\\"},
      {"/..\\a", "/..\\a", "\\a"},
      // Drive letters are kept; "C:" alone is the drive's current directory.
      {"C:", "C:", "C:."},
      {"c:\\", "c:\\", "c:\\"},
      {"C:/a/../b", "C:/b", "C:\\b"},
      {"C:a\\..", "C:a\\..", "C:."},
      {"C:..\\a", "C:..\\a", "C:..\\a"},
      {"C:\\..", "C:\\..", "C:\\"},
      // UNC prefixes are kept whole and never left by "..".
      {"\\\\host\\share", "\\\\host\\share", "\\\\host\\share"},
      {"//host/share/a/../..", "/host", "\\\\host\\share\\"},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
      // No prefix: a "\\\\" run without a host is just a root.
      {"\\\\\\a", "\\\\\\a", "\\a"},
      // Cleaning must not create a drive letter out of an element.
      {"x\\..\\C:y", "x\\..\\C:y", ".\\C:y"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), expected(c)) << c.in;
}

TEST(Path, Join) {
  struct {
    const char* parent;
    const char* name;
    const char* posix;
    const char* win32;
  } const cases[] = {
      {"d/", "x", "d/x", "d\\x"},
      {"./d", "x", "d/x", "d\\x"},
      {".\\d", "x", ".\\d/x", "d\\x"},
      {".", "x", "x", "x"},
      {"/", "x", "/x", "\\x"},
      {"a", "b c", "a/b c", "a\\b c"},
      // An empty parent adds nothing; it does not make the path absolute.
      {"", "x", "x", "x"},
      {"", "", ".", "."},
      {"d", "", "d", "d"},
      // "C:" + "x" is relative to the drive's current directory by Windows rules.
      {"C:", "x", "C:/x", "C:x"},
      {"C:\\", "x", "C:\\/x", "C:\\x"},
      {"\\\\h\\s", "x", "\\\\h\\s/x", "\\\\h\\s\\x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joinPath(c.parent, c.name), expected(c)) << c.parent << " + " << c.name;
}

}  // namespace
}  // namespace hashwick
