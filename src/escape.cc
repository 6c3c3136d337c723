// SPDX-License-Identifier: MIT
#include "escape.h"

#include "path.h"

namespace hashwick {

void appendEscaped(std::string& out, std::string_view name) {
  // The characters escaped, and the letters that stand for them.
  static constexpr std::string_view kEscaped = "\\\n\r";
  static constexpr std::string_view kLetters = "\\nr";
  out.reserve(out.size() + name.size() + 8);
  for (const char c : name) {
    if (const std::size_t at = kEscaped.find(c); at != kEscaped.npos) {
      out += '\\';
      out += kLetters[at];
    } else {
      out += c;
    }
  }
}

void appendListingName(std::string& line, std::string_view name) {
  // Where the backslash is the separator (Windows), no relative name
  // begins with one, and a root that does is written as given.
  const bool leadingMark = kPathSeparator != '\\' && !name.empty() && name.front() == '\\';
  if (!leadingMark && !hasLineBreak(name)) {
    line += name;
    return;
  }
  line += '\\';
  appendEscaped(line, name);
}

}  // namespace hashwick
