// SPDX-License-Identifier: MIT
// A directory's entries as the file systems hand them to the walk: names
// kept end to end, sorted in byte order, each with its kind and mark.
#include "fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hashwick {
namespace {

struct Named {
  std::string name;
  std::optional<FileKind> kind;
  std::uint64_t inode;
};

// Names built to meet every way two names can compare: every byte from 1
// to 255 but '/', names that differ in their first eight bytes, in the
// ninth, or past the 200th, names that begin others, names held in their
// record (up to 11 bytes) against names held in the block, names of 1, 7,
// 8, 9, 11, 12 and 255 bytes, and bytes from 0x80 up (after every ASCII
// byte).
std::vector<Named> trickyNames() {
  std::vector<Named> names;
  std::mt19937 rng(30);
  const auto add = [&](std::string name) {
    const std::optional<FileKind> kinds[] = {std::nullopt, FileKind::Directory, FileKind::Regular,
                                             FileKind::Other};
    names.push_back({std::move(name), kinds[rng() % 4], rng() % 8});
  };
  for (int b = 1; b < 256; ++b) {
    if (b == '/') continue;
    const char c = static_cast<char>(b);
    add(std::string(1, c) + "x");
    for (const std::size_t length : {7u, 8u, 9u, 11u, 12u, 255u}) add(std::string(length, c));
    add(std::string(8, 'p') + c);
    add(std::string(8, 'p') + c + std::string(5, c));
    add(std::string(200, 'q') + c + "tail");
  }
  // Random names over a few bytes, around both sides of 0x80, so that
  // long shared beginnings are common.
  const char alphabet[] = {'\x01', 'a', 'b', '\x7f', '\x80', '\xff'};
  for (int i = 0; i < 20000; ++i) {
    std::string name(1 + rng() % 24, 'a');
    for (char& c : name) c = alphabet[rng() % std::size(alphabet)];
    add(std::move(name));
  }
  std::sort(names.begin(), names.end(),
            [](const Named& x, const Named& y) { return x.name < y.name; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const Named& x, const Named& y) { return x.name == y.name; }),
              names.end());
  std::shuffle(names.begin(), names.end(), rng);
  return names;
}

// Sorted, the entries come in byte order (unsigned bytes, a name before any
// longer name it begins), each with its own kind and mark, its name ended by
// a NUL; moved, they stay whole.
TEST(DirEntries, SortedInByteOrderWithTheirKindsAndMarks) {
  std::vector<Named> names = trickyNames();
  constexpr std::uint64_t kMarked = 5;
  DirEntries entries(kMarked);
  for (const Named& n : names) entries.add(n.name, n.kind, n.inode);
  ASSERT_EQ(entries.size(), names.size());
  EXPECT_EQ(entries.name(0), names[0].name);  // as listed, until sorted

  DirEntries moved(std::move(entries));
  moved.sort();
  std::sort(names.begin(), names.end(), [](const Named& x, const Named& y) {
    // The byte order, spelled out rather than left to string's compare.
    return std::lexicographical_compare(
        x.name.begin(), x.name.end(), y.name.begin(), y.name.end(), [](char a, char b) {
          return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        });
  });
  ASSERT_EQ(moved.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(moved.name(i), names[i].name) << "entry " << i;
    ASSERT_EQ(std::strlen(moved.cName(i)), names[i].name.size()) << "entry " << i;
    ASSERT_EQ(moved.kind(i), names[i].kind) << names[i].name;
    ASSERT_EQ(moved.marked(i), names[i].inode == kMarked) << names[i].name;
  }

  DirEntries assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.name(names.size() - 1), names.back().name);
}

// Inode number 0 is none: nothing is marked, whatever the listing gives.
TEST(DirEntries, NothingMarkedWithoutANumber) {
  DirEntries entries;
  entries.add("a", FileKind::Regular, 0);
  entries.add("b", FileKind::Regular, 7);
  EXPECT_FALSE(entries.marked(0));
  EXPECT_FALSE(entries.marked(1));
}

}  // namespace
}  // namespace hashwick
