// SPDX-License-Identifier: MIT
#include "utf16.h"

#include <gtest/gtest.h>

namespace hashwick {
namespace {

TEST(Utf16, RoundTripsEveryKindOfUnit) {
  // ASCII, two- and three-byte forms, a surrogate pair (U+1F600), and
  // unpaired high and low surrogates, which Windows names may hold.
  const struct {
    std::u16string wide;
    std::string narrow;
  } cases[] = {
      {u"", ""},
      {u"a b\\c", "a b\\c"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string{u'x', char16_t(0xD83D)}, "x\xed\xa0\xbd"},
      {std::u16string{char16_t(0xDE00), u'y'}, "\xed\xb8\x80y"},
      // A low surrogate before a high one is two unpaired units.
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xed\xb8\x80\xed\xa0\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8FromUtf16(c.wide), c.narrow) << c.narrow;
    EXPECT_EQ(utf16FromUtf8(c.narrow), c.wide) << c.narrow;
  }
}

TEST(Utf16, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(utf16FromUtf8("a\xff"
                          "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf16FromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(utf16FromUtf8("\xe6\x97"), u"\uFFFD\uFFFD");  // cut short
}

}  // namespace
}  // namespace hashwick
