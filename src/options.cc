// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstdint>

#include "utf8.h"

namespace hashwick {

namespace {

// Reads the command's arguments in one pass and reports the outcome as a value: nothing is printed
// or thrown here. readOptions strips the dashes, splits name from value and returns early on help
// or an error, keeping what earlier arguments set. A rejected boolean value goes through
// quoteText, so that control characters and broken UTF-8 show up as escapes in the message.
constexpr std::string_view kRecursive = "r";

// Values the boolean option accepts.
constexpr std::string_view kTrueWords[] = {"1", "t", "T", "true", "True", "TRUE"};
constexpr std::string_view kFalseWords[] = {"0", "f", "F", "false", "False", "FALSE"};

// The match is exact and case-sensitive, so "tRUE" is in neither list.
template <std::size_t N>
bool oneOf(std::string_view value, const std::string_view (&words)[N]) {
  for (std::string_view w : words)
    if (w == value) return true;
  return false;
}

// Characters outside ASCII shown escaped: controls, separators and spaces
// other than the plain space, invisible format characters, private use and
// non-characters.
bool printableNonAscii(char32_t c) {
  // ASCII gives false here too, so the caller must handle it first.
  if (c <= 0xA0 || c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
  if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  // The mask catches the last two code points of every plane, such as U+1FFFE and U+1FFFF.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
  if (c >= 0xF0000) return false;  // private use planes
  return true;
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Highest digit first, zero-padded: 0xA0 with 4 digits gives "00a0".
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (4 * i)) & 15];
}

// The characters quoteText writes as a backslash and a letter, and the
// letters.
constexpr std::string_view kEscaped = "\"\\\a\b\f\n\r\t\v";
// Must keep the order of kEscaped, as quoteText uses one index for both: the line feed is at 5,
// and so is "n".
constexpr std::string_view kLetters = "\"\\abfnrtv";

// `text` in double quotes, with backslash escapes for quotes, backslashes,
// non-printable characters and bytes that are not valid UTF-8.
std::string quoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t cp;
    std::size_t len = decodeUtf8(text, cp);
    // Only one byte is consumed, then decoding restarts at the next: the surrogate bytes ED A0 80
    // come out as \xed\xa0\x80.
    if (len == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {  // not a scalar value: byte escapes
      out += "\\x";
      appendHex(out, static_cast<std::uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (cp < 0x80) {
      if (const std::size_t at = kEscaped.find(static_cast<char>(cp)); at != kEscaped.npos) {
        out += '\\';
        out += kLetters[at];
      } else if (cp < 0x20 || cp == 0x7F) {
        out += "\\x";
        appendHex(out, cp, 2);
      } else {
        out += static_cast<char>(cp);
      }
    } else if (printableNonAscii(cp)) {
      out.append(text.substr(0, len));
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace

std::string helpText(std::string_view programName) {
  std::string text = "Usage of ";
  text += programName;
  text += ":\n  -";
  text += kRecursive;
  text += "\trecursively hash files in directory\n";
  return text;
}

OptionResult readOptions(std::span<const std::string_view> args) {
  OptionResult result;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" is an operand; the size test also guards the read of arg[1].
    if (arg.size() < 2 || arg[0] != '-') break;  // the first operand
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.outcome = OptionOutcome::Failed;
      result.message = "bad flag syntax: " + std::string(arg);
      return result;
    }
    std::string_view value;
    const std::size_t eq = name.find('=');
    const bool hasValue = eq != std::string_view::npos;
    if (hasValue) {
      // The value is cut before the name is shortened; "r=a=b" gives "r" and "a=b".
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == kRecursive) {
      // A bare "-r" means true, but "-r=" has an empty value and fails. A later option overrides
      // an earlier one.
      if (!hasValue || oneOf(value, kTrueWords)) {
        result.recursive = true;
      } else if (oneOf(value, kFalseWords)) {
        result.recursive = false;
      } else {
        result.outcome = OptionOutcome::Failed;
        result.message = "invalid boolean value " + quoteText(value) + " for -" +
                         std::string(name) + ": parse error";
        return result;
      }
    } else if (name == "h" || name == "help") {
      result.outcome = OptionOutcome::Help;
      return result;
    } else {
      result.outcome = OptionOutcome::Failed;
      result.message = "flag provided but not defined: -" + std::string(name);
      return result;
    }
  }
  // Equals args.size() when no operand is left; the early returns leave it 0.
  result.firstOperand = i;
  return result;
}

}  // namespace hashwick
