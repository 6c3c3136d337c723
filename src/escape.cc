// SPDX-License-Identifier: MIT
#include "escape.h"

#include "path.h"

namespace hashwick {

void appendEscaped(std::string& out, std::string_view name) {
  out.reserve(out.size() + name.size() + 8);
  for (const char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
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
