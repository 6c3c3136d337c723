// SPDX-License-Identifier: MIT
// Fuzz target for the listing's lines: a tree whose names come from the
// fuzzer is listed (on the in-memory file system) and read back as a
// verifier reads it; what comes back must be exactly the tree's files with
// their digests, in walk order, whatever bytes the names hold.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fs-memory.h"
#include "fuzz_input.h"
#include "listing_reader.h"
#include "md5.h"
#include "path.h"
#include "walk.h"

namespace {

class StringOutput final : public hashwick::Output {
 public:
  void write(std::string_view line) override { text.append(line); }
  std::string text;
};

bool usable(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

// Input: the root's name, then the paths of files ("/" between names),
// separated by zero bytes; each file holds its own path. Names that a
// directory cannot hold ("", ".", "..") are dropped, and so is a path that
// meets a file already added.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace listing_reader;
  const std::vector<std::string_view> parts = hashwick::fuzz::splitAtZero(data, size);
  const std::string root = usable(parts[0]) && parts[0].find('/') == std::string_view::npos
                               ? std::string(parts[0])
                               : "r";

  Tree tree;
  std::set<std::string> files, dirs;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string path;
    std::vector<std::string> parents;
    for (const std::string& name : elements(std::string(parts[i]))) {
      if (!usable(name)) continue;
      if (!path.empty()) parents.push_back(path);
      path += path.empty() ? name : "/" + name;
    }
    if (path.empty() || files.count(path) || dirs.count(path)) continue;
    if (std::any_of(parents.begin(), parents.end(), [&](auto& p) { return files.count(p); }))
      continue;
    for (const std::string& parent : parents)
      if (dirs.insert(parent).second) tree.dirs.push_back(parent);
    files.insert(path);
    tree.files.emplace_back(path, std::string(parts[i]));
  }
  hashwick::MemoryFileSystem fs;
  fs.addDir(root);
  for (const std::string& dir : tree.dirs) fs.addDir(root + "/" + dir);
  for (const auto& [path, contents] : tree.files) fs.addFile(root + "/" + path, contents);

  StringOutput out;
  FUZZ_CHECK(hashDir(fs, out, root), "listing failed");
  const auto read = readListing(out.text);
  FUZZ_CHECK(read, "the listing does not read back:\n%s", out.text.c_str());
  FUZZ_CHECK(read->root == (Line{root, "", marksListingName(root, hashwick::kPathSeparator)}),
             "the root reads back as another");
  const auto expected = expectedFiles(tree, hashwick::kPathSeparator, [](const std::string& d) {
    return hashwick::digestText(hashwick::md5(d));
  });
  FUZZ_CHECK(read->files == expected, "the files read back differ:\n%s", out.text.c_str());
  return 0;
}
