// SPDX-License-Identifier: MIT
// The command's option reader: one boolean option, "r".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace hashwick {

enum class OptionOutcome {
  Run,     // options read; operands start at `firstOperand`
  Help,    // "h" or "help" was asked for
  Failed,  // `message` says why
};

struct OptionResult {
  OptionOutcome outcome = OptionOutcome::Run;
  bool recursive = false;
  std::size_t firstOperand = 0;  // index into the arguments given
  std::string message;
};

// Reads options from `args` (the arguments after the program name), left to
// right, stopping at the first operand or after "--".
OptionResult readOptions(std::span<const std::string_view> args);

// The two-line help text, showing the invocation name as given.
std::string helpText(std::string_view programName);

}  // namespace hashwick
