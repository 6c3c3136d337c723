// SPDX-License-Identifier: MIT
// Lexical path handling for the directory walk: no file-system access.
#pragma once

#include <string>
#include <string_view>

namespace hashwick {

// The separator of this platform's paths.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The shortest lexically equal path: one separator between elements, no
// "." elements, ".." elements resolved against what precedes them. An
// empty path becomes ".".
std::string cleanPath(std::string_view path);

// `dir` and `name` joined by the separator, then cleaned; an empty `dir`
// adds nothing.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace hashwick
