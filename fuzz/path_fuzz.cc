// SPDX-License-Identifier: MIT
// Fuzz target for the lexical path handling of the walk, against the
// properties that define it: cleaning is idempotent and gives a clean path,
// and joining is cleaning the joined text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fuzz_input.h"
#include "path.h"

namespace {

using hashwick::cleanPath;
using hashwick::joinPath;
using hashwick::kPathSeparator;

std::vector<std::string_view> elements(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find(kPathSeparator, i);
    if (j == std::string_view::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool rooted(std::string_view p) { return !p.empty() && p[0] == kPathSeparator; }

// Clean: "." alone, "/" alone, or elements that are not empty and not ".",
// with ".." only at the start of a relative path.
void checkClean(const std::string& c) {
  if (c == "." || c == std::string(1, kPathSeparator)) return;
  FUZZ_CHECK(!c.empty(), "empty clean path");
  const auto parts = elements(rooted(c) ? std::string_view(c).substr(1) : std::string_view(c));
  bool leading = !rooted(c);
  for (std::string_view e : parts) {
    FUZZ_CHECK(!e.empty() && e != ".", "unclean element in \"%s\"", c.c_str());
    if (e == "..")
      FUZZ_CHECK(leading, "\"..\" after a name in \"%s\"", c.c_str());
    else
      leading = false;
  }
}

}  // namespace

// Input: a root, then entry names, separated by zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = hashwick::fuzz::splitAtZero(data, size);
  const std::string root(parts[0]);
  const std::string cleanRoot = cleanPath(root);
  checkClean(cleanRoot);
  FUZZ_CHECK(cleanPath(cleanRoot) == cleanRoot, "cleaning \"%s\" twice changes it", root.c_str());

  // Each later part joined to the root as given.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string text(parts[i]);
    // An empty parent adds nothing to the join.
    FUZZ_CHECK(joinPath(root, text) ==
                   cleanPath(root.empty() ? text : root + std::string(1, kPathSeparator) + text),
               "join differs from cleaning the joined text");
  }
  return 0;
}
