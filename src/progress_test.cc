// SPDX-License-Identifier: MIT
// The progress line's text: its figures, names shown so that no byte of
// them can steer a terminal, and the cut to the terminal's width.
#include "progress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hashwick {
namespace {

TEST(Progress, ByteCounts) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1023.9 KiB"},  // rounded down, never up to "1024.0"
      {1024 * 1024, "1.0 MiB"},
      {(std::uint64_t{64} << 30) + (std::uint64_t{1} << 29), "64.5 GiB"},
      {~std::uint64_t{0}, "15.9 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCount(bytes), text) << bytes;
}

// What a name shows as, in UTF-8 and in a terminal that is not; "?" for
// each byte or character that must not reach a terminal.
TEST(Progress, NamesShownSafely) {
  struct Case {
    std::string name, utf8, ascii;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt", "plain.txt"},
      {"tab\tbell\a\x1b[2Jend", "tab?bell??[2Jend", "tab?bell??[2Jend"},
      {"del\x7f", "del?", "del?"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf?"},  // é, two bytes
      {"csi\xc2\x9b"
       "31m",
       "csi?31m", "csi?31m"},  // U+009B, a C1 control
      {"rtl\xe2\x80\xae"
       "txt.exe",
       "rtl?txt.exe", "rtl?txt.exe"},          // U+202E
      {"zw\xe2\x80\x8bsp", "zw?sp", "zw?sp"},  // U+200B
      {"bom\xef\xbb\xbf", "bom?", "bom?"},
      {"stray\x80\xbf", "stray??", "stray??"},
      {"overlong\xc0\xaf", "overlong??", "overlong??"},
      {"surrogate\xed\xa0\x80", "surrogate???", "surrogate???"},
      {"beyond\xf4\x90\x80\x80", "beyond????", "beyond????"},
      {"cut\xe6\x97", "cut??", "cut??"},  // a sequence cut off at the end
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", "??"},  // 日本
  };
  for (const Case& c : cases) {
    std::string utf8, ascii;
    appendShownName(utf8, c.name, 100, true);
    appendShownName(ascii, c.name, 100, false);
    EXPECT_EQ(utf8, c.utf8) << c.name;
    EXPECT_EQ(ascii, c.ascii) << c.name;
  }
}

// A name too long for its room keeps its end, behind "...", in exactly the
// columns given or one fewer (where a wide character does not fit).
TEST(Progress, LongNamesKeepTheirEnd) {
  struct Case {
    std::string name;
    std::size_t columns;
    std::string shown;
    std::size_t taken;
  };
  const Case cases[] = {
      {"photos/2024/holiday/IMG_0001.jpg", 15, "...IMG_0001.jpg", 15},
      {"abcdef", 6, "abcdef", 6},
      {"abcdefg", 6, "...efg", 6},
      {"abcdefg", 3, "...", 3},
      {"abcdefg", 2, "", 0},
      // 日本語: two columns each; the cut does not split one.
      {"x\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6, "...\xe8\xaa\x9e", 5},
      {"x\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 7, "x\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 7},
      {"x\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 4, "...", 3},
      // Odd bytes count as the "?" they show as.
      {"\x01\x02\x03\x04"
       "end",
       6, "...end", 6},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(appendShownName(out, c.name, c.columns, true), c.taken) << c.name;
    EXPECT_EQ(out, c.shown) << c.name << " in " << c.columns;
  }
}

TEST(Progress, Lines) {
  ProgressFigures tree{12345, 3ull << 30, 150ull << 20, 0, 0, "photos/IMG_0001.jpg"};
  EXPECT_EQ(progressLine(tree, 80, true), "12345 files  3.0 GiB  150.0 MiB/s  photos/IMG_0001.jpg");
  // The name gives way first, then the figures are cut.
  EXPECT_EQ(progressLine(tree, 50, true), "12345 files  3.0 GiB  150.0 MiB/s  ...MG_0001.jpg");
  EXPECT_EQ(progressLine(tree, 42, true), "12345 files  3.0 GiB  150.0 MiB/s");
  EXPECT_EQ(progressLine(tree, 11, true), "12345 file");
  EXPECT_EQ(progressLine(tree, 0, true), "");

  // One file of a known size: how much of it, and the time left at the
  // rate (rounded up): 48 GiB at 100 MiB/s is 491.52 s.
  ProgressFigures image{0, 16ull << 30, 100ull << 20, 64ull << 30, 16ull << 30, "sdcard.img"};
  EXPECT_EQ(progressLine(image, 80, true),
            "16.0 GiB of 64.0 GiB  100.0 MiB/s  8:12 left  sdcard.img");
  // Hours, and the files before it.
  image = {2, 0, 100ull << 20, 1ull << 40, (1ull << 40) - (100ull << 20) * 7300, "sdcard.img"};
  EXPECT_EQ(progressLine(image, 80, true),
            "2 files  311.1 GiB of 1.0 TiB  100.0 MiB/s  2:01:40 left  sdcard.img");
  // No rate yet: no time left either.
  image.rate = 0;
  EXPECT_EQ(progressLine(image, 80, true), "2 files  311.1 GiB of 1.0 TiB  sdcard.img");
}

// Random names of hostile bytes, at every width: the line is valid UTF-8,
// holds no control character and fits the width less its last column.
TEST(Progress, NoNameEscapesTheLine) {
  std::mt19937 rng(20261217);
  const std::string pieces[] = {
      "a",    "/",    " ",        "\x1b",     "\r",           "\n",           "\x7f",
      "\x80", "\xff", "\xc3\xa9", "\xc2\x9b", "\xe6\x97\xa5", "\xe2\x80\xae", "\xe6\x97"};
  for (int round = 0; round < 2000; ++round) {
    std::string name;
    const std::size_t length = rng() % 40;
    for (std::size_t i = 0; i < length; ++i) name += pieces[rng() % std::size(pieces)];
    const std::size_t columns = rng() % 60;
    const ProgressFigures figures{rng() % 100000, rng(), rng() % 1000000, 0, 0, name};
    const std::string line = progressLine(figures, columns, true);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < line.size();) {
      const auto b = static_cast<unsigned char>(line[i]);
      ASSERT_TRUE(b >= 0x20 && b != 0x7f) << round;
      // Only characters the pieces make can be here: é, and three-byte
      // ones of East Asian scripts (日, or a cut-off sequence followed by
      // a stray byte), two columns each.
      if (b < 0x80) {
        ++taken, ++i;
      } else if (line.compare(i, 2, "\xc3\xa9") == 0) {
        ++taken, i += 2;
      } else {
        ASSERT_TRUE(b == 0xe6 && i + 2 < line.size() &&
                    (static_cast<unsigned char>(line[i + 1]) & 0xc0) == 0x80 &&
                    (static_cast<unsigned char>(line[i + 2]) & 0xc0) == 0x80)
            << round << ": " << line;
        taken += 2, i += 3;
      }
    }
    EXPECT_LE(taken, columns == 0 ? 0 : columns - 1) << round << ": " << line;
  }
}

}  // namespace
}  // namespace hashwick
