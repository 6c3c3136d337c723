// SPDX-License-Identifier: MIT
// Names that could forge lines: the escapes, and a listing read back by a
// verifier (tests/listing_reader.h) giving exactly the files of trees whose
// names are made to forge lines.
#include "escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fs-memory.h"
#include "listing_reader.h"
#include "md5.h"
#include "path.h"
#include "walk.h"

namespace hashwick {
namespace {

TEST(Escape, ListingNames) {
  const bool posix = kPathSeparator == '/';
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"back\\slash:colon", "back\\slash:colon"},  // inside a name, as it is
      {"a:0cc175b9c0f1b6a831c399e269772661\nb", "\\a:0cc175b9c0f1b6a831c399e269772661\\nb"},
      {"cr\rback\\", "\\cr\\rback\\\\"},
      {"\\n spelled out\n", "\\\\\\n spelled out\\n"},
      {"\\lead", posix ? "\\\\\\lead" : "\\lead"},
      {"", ""},
  };
  for (const auto& [name, shown] : cases) {
    std::string line = "x";
    appendListingName(line, name);
    EXPECT_EQ(line, "x" + shown) << name;
  }
  EXPECT_TRUE(hasLineBreak("a\rb"));
  EXPECT_FALSE(hasLineBreak("a\\nb"));
}

class StringOutput final : public Output {
 public:
  void write(std::string_view line) override { text.append(line); }
  std::string text;
};

// Random trees of names made to forge lines, listed and read back: the
// reader gets exactly the tree's files with their digests, in walk order,
// and only the lines of names that need it are marked. The reader takes
// nothing but the text, so no two trees with different files give the same
// listing.
TEST(Escape, NoNameForgesAListing) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 300; ++round) {
    const listing_reader::Tree tree =
        listing_reader::randomTree(rng, listing_reader::Alphabet::Any);
    const std::string root = listing_reader::hostileName(rng, listing_reader::Alphabet::Any);
    MemoryFileSystem fs;
    const std::string top = root + "/";
    fs.addDir(root);
    for (const std::string& dir : tree.dirs) fs.addDir(top + dir);
    for (const auto& [path, data] : tree.files) fs.addFile(top + path, data);

    StringOutput out;
    ASSERT_TRUE(hashDir(fs, out, root)) << out.text;
    const auto expected = listing_reader::expectedFiles(
        tree, kPathSeparator, [](const std::string& data) { return digestText(md5(data)); });
    const auto read = listing_reader::readListing(out.text);
    if (!read) FAIL() << "does not read back:\n" << out.text;
    EXPECT_EQ(read->root, (listing_reader::Line{
                              root, "", listing_reader::marksListingName(root, kPathSeparator)}));
    ASSERT_EQ(read->files, expected) << out.text;
  }
}

}  // namespace
}  // namespace hashwick
