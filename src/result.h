// SPDX-License-Identifier: MIT
// Error values shared by every module: a failure is carried back as text,
// with the kind of failure where a caller must tell failures apart.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace hashwick {

// Failed: the operation failed for the reason its text gives (a file that
// cannot be opened or read, a tree that changed). OutOfMemory: an
// allocation failed; the text is kOutOfMemory.
enum class ErrorKind { Failed, OutOfMemory };

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Failed;
};

template <class T>
using Result = std::expected<T, Error>;

// The text of the error that an allocation which failed becomes. It names
// no path: memory is not a property of an entry, and the front end puts the
// operand in front. Short enough to be held in the string itself, so making
// the error allocates nothing.
inline constexpr std::string_view kOutOfMemory = "out of memory";

inline Error outOfMemory() { return Error{std::string(kOutOfMemory), ErrorKind::OutOfMemory}; }

// Puts context in front of an error's text: "<context>: <text>".
inline Error wrapError(std::string_view context, Error err) {
  // Reuses the moved-in text's buffer rather than copying it.
  err.text.insert(0, ": ");
  err.text.insert(0, context);
  return err;
}

}  // namespace hashwick
