// SPDX-License-Identifier: MIT
#include "path.h"

#include <gtest/gtest.h>

namespace hashwick {
namespace {

// A ".." cancels the element before it: "a/../.." loses "a" to the first and keeps the second as
// "..", while at the root, with nothing above it, ".." vanishes.
TEST(Path, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/", "a"},
      {"./a", "a"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../c", "/a/c"},
      {".//a/.", "a"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch; the streamed input tells which row
  // failed.
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

TEST(Path, Join) {
  EXPECT_EQ(joinPath("d/", "x"), "d/x");
  EXPECT_EQ(joinPath("./d", "x"), "d/x");
  EXPECT_EQ(joinPath(".", "x"), "x");
  EXPECT_EQ(joinPath("/", "x"), "/x");
  EXPECT_EQ(joinPath("a", "b c"), "a/b c");
  // An empty parent adds nothing; it does not make the path absolute.
  EXPECT_EQ(joinPath("", "x"), "x");
  // Nothing is joined, so cleaning the empty path gives ".".
  EXPECT_EQ(joinPath("", ""), ".");
  EXPECT_EQ(joinPath("d", ""), "d");
}

}  // namespace
}  // namespace hashwick
