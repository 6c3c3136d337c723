// SPDX-License-Identifier: MIT
#include "options.h"

#include <gtest/gtest.h>

#include <vector>

namespace hashwick {
namespace {

struct Case {
  std::vector<std::string_view> args;
  OptionOutcome outcome;
  bool recursive;
  std::size_t firstOperand;
  std::string message;
};

constexpr auto kRun = OptionOutcome::Run;
constexpr auto kHelp = OptionOutcome::Help;
constexpr auto kFailed = OptionOutcome::Failed;

TEST(Options, Table) {
  std::vector<Case> cases = {
      // Reading stops at the first operand: short args, no leading dash.
      {{}, kRun, false, 0, ""},
      {{"x"}, kRun, false, 0, ""},
      {{"-"}, kRun, false, 0, ""},
      {{"-r", "-", "-r"}, kRun, true, 1, ""},
      {{"file", "-r"}, kRun, false, 0, ""},
      // "--" ends options and is dropped.
      {{"--"}, kRun, false, 1, ""},
      {{"--", "-r"}, kRun, false, 1, ""},
      {{"-r", "--", "--"}, kRun, true, 2, ""},
      // One or two dashes; "=value" split at the first "=".
      {{"-r"}, kRun, true, 1, ""},
      {{"--r", "d"}, kRun, true, 1, ""},
      {{"-r=true", "-r=0", "x"}, kRun, false, 2, ""},
      {{"-r=0", "--r=T"}, kRun, true, 2, ""},
      // Bad syntax: empty name, or a name starting with "-" or "=".
      {{"---r"}, kFailed, false, 0, "bad flag syntax: ---r"},
      {{"-=x"}, kFailed, false, 0, "bad flag syntax: -=x"},
      {{"--=x"}, kFailed, false, 0, "bad flag syntax: --=x"},
      {{"-r", "---"}, kFailed, true, 0, "bad flag syntax: ---"},
      // Bad boolean values, quoted.
      {{"-r="}, kFailed, false, 0, "invalid boolean value \"\" for -r: parse error"},
      {{"-r=yes"}, kFailed, false, 0, "invalid boolean value \"yes\" for -r: parse error"},
      {{"-r=tRUE"}, kFailed, false, 0, "invalid boolean value \"tRUE\" for -r: parse error"},
      {{"--r=a=b"}, kFailed, false, 0, "invalid boolean value \"a=b\" for -r: parse error"},
      {{"-r=\"\\\n\x01\xff"},
       kFailed,
       false,
       0,
       "invalid boolean value \"\\\"\\\\\\n\\x01\\xff\" for -r: parse error"},
      {{"-r=é\xc2\xa0"},
       kFailed,
       false,
       0,
       "invalid boolean value \"é\\u00a0\" for -r: parse error"},
      // Every other escape: C escapes and DEL; a surrogate's bytes, which are
      // no scalar value; zero-width, private-use and non-characters; a
      // printable character outside the basic plane as it is.
      {{"-r=\a\b\f\r\t\v\x7f"},
       kFailed,
       false,
       0,
       "invalid boolean value \"\\a\\b\\f\\r\\t\\v\\x7f\" for -r: parse error"},
      {{"-r=\xed\xa0\x80\xe2\x80\x8b\xee\x80\x80\xf4\x8f\xbf\xbf\xf0\x9f\x98\x80"},
       kFailed,
       false,
       0,
       "invalid boolean value \"\\xed\\xa0\\x80\\u200b\\ue000\\U0010ffff\xf0\x9f\x98\x80\" "
       "for -r: parse error"},
      // Help names, whatever follows.
      {{"-h"}, kHelp, false, 0, ""},
      {{"--help", "-zz"}, kHelp, false, 0, ""},
      {{"-h=x"}, kHelp, false, 0, ""},
      {{"-r", "--help=0"}, kHelp, true, 0, ""},
      // Undefined names, without the value.
      {{"-x"}, kFailed, false, 0, "flag provided but not defined: -x"},
      {{"--verbose=3"}, kFailed, false, 0, "flag provided but not defined: -verbose"},
      {{"-R"}, kFailed, false, 0, "flag provided but not defined: -R"},
      {{"-rr", "x"}, kFailed, false, 0, "flag provided but not defined: -rr"},
  };
  // Every spelling of each value, given after the other value, so that it
  // is seen to set the option rather than leave it as it was.
  for (std::string_view on : {"-r=1", "-r=t", "-r=T", "-r=true", "-r=True", "-r=TRUE"})
    cases.push_back({{"-r=0", on}, kRun, true, 2, ""});
  for (std::string_view off : {"-r=0", "-r=f", "-r=F", "-r=false", "-r=False", "-r=FALSE"})
    cases.push_back({{"-r", off}, kRun, false, 2, ""});
  for (const Case& c : cases) {
    std::string where;
    for (auto a : c.args) where += std::string(a) + " ";
    const OptionResult r = readOptions(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << where;
    EXPECT_EQ(r.message, c.message) << where;
    EXPECT_EQ(r.recursive, c.recursive) << where;
    EXPECT_EQ(r.firstOperand, c.firstOperand) << where;
  }
}

TEST(Options, HelpTextShowsInvocationNameAsGiven) {
  EXPECT_EQ(helpText("./bin/hash wick"),
            "Usage of ./bin/hash wick:\n  -r\trecursively hash files in directory\n");
}

}  // namespace
}  // namespace hashwick
