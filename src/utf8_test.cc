// SPDX-License-Identifier: MIT
#include "utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace hashwick {
namespace {

// What decoding finds at the start of the bytes: the length of the
// sequence (0: none begins there) and its code point.
TEST(Utf8, DecodesShortestFormsOnly) {
  const struct {
    std::string bytes;
    std::size_t length;
    char32_t cp;
  } cases[] = {
      {"a", 1, U'a'},
      {"\x7f", 1, 0x7F},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      // Only the first sequence is read.
      {"\xc3\xa9t\xc3\xa9", 2, 0xE9},
      // A surrogate's three-byte form is accepted; callers check for it.
      {"\xed\xa0\x80", 3, 0xD800},
      {"\xed\xbf\xbf", 3, 0xDFFF},
      // Overlong forms, beyond U+10FFFF, stray and missing continuation
      // bytes, cut short.
      {"\xc0\xaf", 0, 0},
      {"\xc1\xbf", 0, 0},
      {"\xe0\x9f\xbf", 0, 0},
      {"\xf0\x8f\xbf\xbf", 0, 0},
      {"\xf4\x90\x80\x80", 0, 0},
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      {"\x80", 0, 0},
      {"\xc3(", 0, 0},
      {"\xe6\x97", 0, 0},
      {"\xf0\x9f\x98", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    const std::size_t length = decodeUtf8(c.bytes, cp);
    EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(std::uint32_t{cp}, std::uint32_t{c.cp}) << testing::PrintToString(c.bytes);
    }
  }
}

// Each code point at the edges of the forms is appended in its shortest
// form, which decodes back to it.
TEST(Utf8, AppendsWhatDecodesBack) {
  const struct {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xD800, "\xed\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    appendUtf8(out, c.cp);
    const std::uint32_t expected = c.cp;
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << expected;
    char32_t cp = 0;
    EXPECT_EQ(decodeUtf8(c.bytes, cp), c.bytes.size()) << std::hex << expected;
    EXPECT_EQ(std::uint32_t{cp}, expected);
  }
}

}  // namespace
}  // namespace hashwick
