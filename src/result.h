// SPDX-License-Identifier: MIT
// Error values shared by every module: a failure is carried back as text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace hashwick {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// Puts context in front of an error's text: "<context>: <text>".
inline Error wrapError(std::string_view context, Error err) {
  // Reuses the moved-in text's buffer rather than copying it.
  err.text.insert(0, ": ");
  err.text.insert(0, context);
  return err;
}

}  // namespace hashwick
