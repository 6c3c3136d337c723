// SPDX-License-Identifier: MIT
#include <vector>

#include "path.h"

namespace hashwick {

namespace {

// Cleans and joins paths as text alone, never asking the file system, so "a/../b" becomes "b" even
// where "a" is a symbolic link. Paths are cut into non-empty elements, which drops repeated and
// trailing slashes, then "." and ".." are resolved on a stack and the rest is joined again.
std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> out;
  std::size_t leadingUps = 0;  // ".." elements that cannot be resolved
  for (std::string_view part : splitElements(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Kept ".." elements sit at the bottom of the stack and must not be popped: "../.." stays
      // whole, while "/../a" becomes "/a".
      if (out.size() > leadingUps) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
        ++leadingUps;
      }
      continue;
    }
    out.push_back(part);
  }
  std::string result;
  if (rooted) result += '/';
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i != 0) result += '/';
    result += out[i];
  }
  if (result.empty()) return ".";
  return result;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!dir.empty()) joined += '/';  // an empty parent is not the root directory
  joined += name;
  return cleanPath(joined);
}

}  // namespace hashwick
