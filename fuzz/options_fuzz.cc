// SPDX-License-Identifier: MIT
// Fuzz target for the option reader: any argument list ends in exactly one
// outcome, and that outcome agrees with a small table-driven model of the
// option syntax written here, independently of the reader.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fuzz_input.h"
#include "options.h"
#include "utf8.h"

namespace {

using hashwick::appendUtf8;
using hashwick::OptionOutcome;

// The model's verdict on a whole argument list. The fuzz entry point compares recursive and
// firstOperand only for Run, and message only for Failed, so other outcomes fill those fields with
// placeholders.
struct Expected {
  OptionOutcome outcome;
  bool recursive;
  // An index into the argument list, equal to its size when no operand is left.
  std::size_t firstOperand;
  std::string message;
  bool badValue = false;  // then `message` holds the value, shown quoted
};

// What one argument does, decided by the first row of the table that matches.
enum class Step { Operand, EndOfOptions, BadSyntax, SetTrue, SetFalse, BadValue, Help, Unknown };

struct Arg {
  std::string_view whole, name, value;
  // Tells "-r", which sets true, from "-r=", whose empty value is a bad one.
  bool hasValue = false;
};

bool in(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

// Spellings match exactly: "tRUE" is in neither list and ends as BadValue.
const std::initializer_list<std::string_view> kTrue = {"1", "t", "T", "true", "True", "TRUE"};
const std::initializer_list<std::string_view> kFalse = {"0", "f", "F", "false", "False", "FALSE"};

struct Row {
  bool (*matches)(const Arg&);
  Step step;
};

// Row order carries meaning. The first row takes "" and "-" as operands, so later rows see at
// least two bytes starting with "-". "--" has an empty name and must match before the syntax row,
// which tests for an empty name before reading its first byte. The BadValue row gets what the two
// "r" rows above it leave, and the last row matches everything, so a step is always found.
const Row kSyntax[] = {
    {[](const Arg& a) { return a.whole.size() < 2 || a.whole[0] != '-'; }, Step::Operand},
    {[](const Arg& a) { return a.whole == "--"; }, Step::EndOfOptions},
    {[](const Arg& a) { return a.name.empty() || a.name[0] == '-' || a.name[0] == '='; },
     Step::BadSyntax},
    {[](const Arg& a) { return a.name == "r" && (!a.hasValue || in(a.value, kTrue)); },
     Step::SetTrue},
    {[](const Arg& a) { return a.name == "r" && in(a.value, kFalse); }, Step::SetFalse},
    {[](const Arg& a) { return a.name == "r"; }, Step::BadValue},
    {[](const Arg& a) { return a.name == "h" || a.name == "help"; }, Step::Help},
    {[](const Arg&) { return true; }, Step::Unknown},
};

// Splits at the first "=" past the name's first byte: "--r=a=b" gives name "r" and value "a=b",
// while "-=x" keeps "=x" as its name and so fails as bad syntax. Operands leave the name empty.
Arg parse(std::string_view whole) {
  Arg a{whole, {}, {}, false};
  if (whole.size() < 2 || whole[0] != '-') return a;
  std::string_view body = whole.substr(whole[1] == '-' ? 2 : 1);
  // A name never starts with "=", so the value's "=" is after the first byte.
  const std::size_t eq = body.empty() ? std::string_view::npos : body.find('=', 1);
  a.name = body.substr(0, eq);
  if (eq != std::string_view::npos) a.hasValue = true, a.value = body.substr(eq + 1);
  return a;
}

// Reads left to right and stops at the first operand, "--", help or error. Only the -r steps go on
// to the next argument, so the last one wins: "-r", "-r=0" ends with recursive false.
Expected model(const std::vector<std::string_view>& args) {
  Expected e{OptionOutcome::Run, false, args.size(), ""};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg a = parse(args[i]);
    Step step = Step::Unknown;
    for (const Row& row : kSyntax)
      if (row.matches(a)) {
        step = row.step;
        break;
      }
    switch (step) {
      case Step::Operand:
        return {OptionOutcome::Run, e.recursive, i, ""};
      case Step::EndOfOptions:
        // The "--" itself is skipped, so this may equal the list's size.
        return {OptionOutcome::Run, e.recursive, i + 1, ""};
      case Step::BadSyntax:
        return {OptionOutcome::Failed, false, 0, "bad flag syntax: " + std::string(a.whole)};
      case Step::SetTrue:
        e.recursive = true;
        break;
      case Step::SetFalse:
        e.recursive = false;
        break;
      case Step::BadValue:
        return {OptionOutcome::Failed, false, 0, std::string(a.value), true};
      case Step::Help:
        return {OptionOutcome::Help, false, 0, ""};
      case Step::Unknown:
        return {OptionOutcome::Failed, false, 0,
                "flag provided but not defined: -" + std::string(a.name)};
    }
  }
  return e;
}

// Undoes the quoting of an option value; checks that the quoted text holds
// no raw quote, backslash or control character on the way.
std::string unquote(std::string_view q) {
  // The size test keeps a lone quote from serving as both ends, and the subtraction below from
  // wrapping.
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"', "not quoted: %.*s",
             static_cast<int>(q.size()), q.data());
  q = q.substr(1, q.size() - 2);
  std::string out;
  // Consumes exactly that many lowercase hex digits from the front of q: "1f" gives 1 * 16 + 15 =
  // 31. Eight digits just fill the 32 bits.
  auto hex = [&](std::size_t digits) {
    FUZZ_CHECK(q.size() >= digits, "short escape");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = q[i];
      FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "bad hex digit");
      v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    q.remove_prefix(digits);
    return v;
  };
  while (!q.empty()) {
    // Unsigned, so that bytes from 0x80 up pass the control character test below.
    const auto c = static_cast<unsigned char>(q[0]);
    q.remove_prefix(1);
    if (c != '\\') {
      FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '"', "raw byte 0x%02x in quoted text", c);
      out += static_cast<char>(c);
      continue;
    }
    FUZZ_CHECK(!q.empty(), "lone backslash");
    const char e = q[0];
    q.remove_prefix(1);
    // A letter of kLetters stands for the character at its place in kMeant.
    constexpr std::string_view kLetters = "abfnrtv\\\"", kMeant = "\a\b\f\n\r\t\v\\\"";
    if (const std::size_t at = kLetters.find(e); at != std::string_view::npos) {
      out += kMeant[at];
    } else if (e == 'x') {
      out += static_cast<char>(hex(2));
    } else if (e == 'u' || e == 'U') {
      appendUtf8(out, static_cast<char32_t>(hex(e == 'u' ? 4 : 8)));
    } else {
      FUZZ_CHECK(false, "unknown escape \\%c", e);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> args = hashwick::fuzz::splitAtZero(data, size);
  // The list is never empty: empty input gives one empty argument, which the model takes as an
  // operand at index 0.
  const hashwick::OptionResult got = hashwick::readOptions(args);
  const Expected want = model(args);

  // Must come first: the switch below looks only at the reader's outcome and relies on the model's
  // being the same.
  FUZZ_CHECK(got.outcome == want.outcome, "outcome %d, model %d", static_cast<int>(got.outcome),
             static_cast<int>(want.outcome));
  switch (got.outcome) {
    case OptionOutcome::Run:
      FUZZ_CHECK(got.firstOperand == want.firstOperand, "first operand %zu, model %zu",
                 got.firstOperand, want.firstOperand);
      FUZZ_CHECK(got.recursive == want.recursive, "recursive %d", got.recursive);
      FUZZ_CHECK(got.message.empty(), "message with success");
      break;
    case OptionOutcome::Help:
      FUZZ_CHECK(got.message.empty(), "message with help");
      break;
    case OptionOutcome::Failed: {
      constexpr std::string_view kHead = "invalid boolean value ", kTail = " for -r: parse error";
      const std::string_view m = got.message;
      if (want.badValue) {
        // The size test rules out a head and tail that share their space: "invalid boolean value
        // for -r: parse error" has 41 bytes, fewer than 22 + 20, and the length computed below
        // would wrap.
        FUZZ_CHECK(
            m.starts_with(kHead) && m.ends_with(kTail) && m.size() >= kHead.size() + kTail.size(),
            "message \"%s\" for a bad value", got.message.c_str());
        const std::string value =
            unquote(m.substr(kHead.size(), m.size() - kHead.size() - kTail.size()));
        // Comparing the unquoted text leaves the reader free to choose among escapes for the same
        // bytes.
        FUZZ_CHECK(value == want.message, "quoted value does not give back the value");
      } else {
        FUZZ_CHECK(got.message == want.message, "message \"%s\", model \"%s\"", got.message.c_str(),
                   want.message.c_str());
      }
      break;
    }
  }
  return 0;
}
