// SPDX-License-Identifier: MIT
// Names in result lines that no name can forge. A name that holds a line
// feed or a carriage return would end its line early, or look as if it
// did, so another line could be made up of the rest: such a name is written
// escaped (a backslash as "\\", a line feed as "\n", a carriage return as
// "\r") and its line begins with a backslash, the mark; so is a listing
// name that begins with a backslash (appendListingName).
#pragma once

#include <string>
#include <string_view>

namespace hashwick {

// Whether `name` holds a line feed or a carriage return.
inline bool hasLineBreak(std::string_view name) {
  return name.find('\n') != std::string_view::npos || name.find('\r') != std::string_view::npos;
}

// Appends `name` to `out` with backslashes, line feeds and carriage returns
// escaped.
void appendEscaped(std::string& out, std::string_view name);

// Appends a root or relative name of a listing as its line starts: marked
// and escaped if it holds a line break, or if it begins with a backslash
// where that is not the path separator (a raw line never begins with the
// mark); as it is otherwise.
void appendListingName(std::string& line, std::string_view name);

}  // namespace hashwick
