// SPDX-License-Identifier: MIT
// End-to-end tests: run the built command in a scratch directory and compare
// standard output, standard error and exit status exactly.
//
// The same suite checks the Windows build under Wine and builds run through
// an emulator (see e2e_target.h): under Wine it expects the Windows forms,
// "\" in the paths the walk forms and the system's reasons as Wine words
// them, and skips the cases Windows cannot have.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_process.h"
#include "e2e_scratch.h"
#include "e2e_target.h"
#include "listing_reader.h"
#include "proc_probes.h"

namespace {

using namespace e2e;

bool windows() { return target().windows(); }

// The reason for a refused open.
const std::string kDenied = target().reason().denied;

TEST_F(E2e, NoOperandGivesUsage) {
  const Outcome usage{"", kUsage, 1};
  EXPECT_EQ(run({}), usage);
  EXPECT_EQ(run({"-r"}), usage);
  EXPECT_EQ(run({"--"}), usage);
  EXPECT_EQ(run({"-r=false", "--r"}), usage);
}

TEST_F(E2e, HelpAndOptionErrors) {
  const std::string kHelp = helpText();
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{"-h"}, {"", kHelp, 0}},
      {{"--help", "-x", "file"}, {"", kHelp, 0}},
      {{"-help=no"}, {"", kHelp, 0}},
      {{"-x", "a"}, {"", std::string("flag provided but not defined: -x\n") + kHelp, 2}},
      {{"--rr=1"}, {"", std::string("flag provided but not defined: -rr\n") + kHelp, 2}},
      {{"---r"}, {"", std::string("bad flag syntax: ---r\n") + kHelp, 2}},
      {{"-r=yes", "d"},
       {"", std::string("invalid boolean value \"yes\" for -r: parse error\n") + kHelp, 2}},
      {{"-r="}, {"", std::string("invalid boolean value \"\" for -r: parse error\n") + kHelp, 2}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(run(args), expected) << args[0];
}

TEST_F(E2e, HelpShowsInvocationNameAsReceived) {
  SKIP_UNDER_WINE("Wine passes the program's full path as argument zero");
  EXPECT_EQ(
      run({"-h"}, false, "./odd dir/hw"),
      (Outcome{"", "Usage of ./odd dir/hw:\n  -r\trecursively hash files in directory\n", 0}));
}

TEST_F(E2e, OperandForms) {
  file("f", "hello\n");
  file("empty", "");
  dir("d");
  link("f", "lnk");
  // One operand: the bare digest, whatever kind of operand it is.
  const std::pair<std::string, std::string> bare[] = {
      {"f", kHello},     {"lnk", kHello}, {"d", kTextD},    {"nope", kTextNope},
      {"empty", kEmpty}, {"", kEmpty},    {"-", kTextDash},
  };
  for (const auto& [operand, digest] : bare)
    EXPECT_EQ(run({operand}), (Outcome{digest + "\n", "", 0})) << operand;
  // Two or more: digest, two spaces, operand as given.
  EXPECT_EQ(run({"f", "d", "nope", "lnk"}),
            (Outcome{named(kHello, "f") + named(kTextD, "d") + named(kTextNope, "nope") +
                         named(kHello, "lnk"),
                     "", 0}));
}

TEST_F(E2e, OptionLikeOperands) {
  file("f", "hello\n");
  dir("d");
  // After the first operand, "-r" is just text.
  EXPECT_EQ(run({"f", "-r"}), (Outcome{named(kHello, "f") + named(kTextDashR, "-r"), "", 0}));
  // After "--", too; alone it gives the bare form.
  EXPECT_EQ(run({"--", "-r"}), (Outcome{std::string(kTextDashR) + "\n", "", 0}));
  // A false value leaves directory mode off: the directory is hashed as text.
  EXPECT_EQ(run({"-r=false", "d"}), (Outcome{std::string(kTextD) + "\n", "", 0}));
  EXPECT_EQ(run({"-r", "-r=0", "d"}), (Outcome{std::string(kTextD) + "\n", "", 0}));
}

TEST_F(E2e, OpenFailureInTheMiddleOfOperands) {
  file("a", "a\n");
  file("b", "b\n");
  SKIP_UNDER_WINE("Wine has no counterpart of a Unix socket and reports it as missing");
  socketFile("s");
  EXPECT_EQ(run({"a", "s", "b"}), (Outcome{named(kA, "a") + named(kB, "b"),
                                           "hashwick: s: open s: No such device or address\n", 1}));
  EXPECT_EQ(run({"s"}), (Outcome{"", "hashwick: s: open s: No such device or address\n", 1}));
}

// Standard output and standard error joined (2>&1), into one pipe and into
// one regular file: every line, a digest or an error, comes in the order of
// the operands or of the tree's entries, whatever the command holds back
// (small files' digests waiting in the lanes of the multi-buffer kernel,
// longer files waiting to be read side by side, lines held to go out
// together). The errors are files that cannot be opened, among many small
// files: a file of mode 000, small or longer than a chunk, the command
// being another user than its owner (nobody, where the suite is root), and
// but under Wine a socket. In a tree the first error ends the listing.
TEST_F(E2e, JoinedOutputKeepsTheOrderOfOperandsAndEntries) {
  const bool asNobody = ::geteuid() == 0;
  if (asNobody) {
    SKIP_UNLESS_UNPRIVILEGED_RUNS();
  }
  const bool sockets = !windows();
  std::vector<std::string> args;
  std::string expected;
  auto regular = [&](const std::string& rel, std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t j = 0; j < size; ++j)
      content[j] = static_cast<char>((rel.size() * 31 + size + j * 7) & 255);
    file(rel, content);
  };
  auto operand = [&](const std::string& name, std::size_t size) {
    regular(name, size);
    args.push_back(name);
    expected += named(md5sum(at(name)), name);
  };
  auto text = [&](const std::string& operand) {
    file("text", operand);
    args.push_back(operand);
    expected += named(md5sum(at("text")), operand);
  };
  auto small = [&](int from, int to) {
    for (int i = from; i < to; ++i) operand("s" + std::to_string(i), i * 67 % 700);
  };
  auto failing = [&](const std::string& name, const std::string& reason) {
    args.push_back(name);
    expected += "hashwick: " + name + ": open " + name + ": " + reason + "\n";
  };
  constexpr std::size_t kLonger = 100000;
  regular("locked", 300);
  regular("locked-long", kLonger);
  for (const char* name : {"locked", "locked-long"}) ::chmod(at(name).c_str(), 0);
  if (!asNobody && ::access(at("locked").c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user may read a file of mode 000 (a capability that overrides it)";
  small(0, 20);
  text("a text");
  operand("long1", kLonger);
  small(20, 40);
  failing("locked", kDenied);
  text("another text");
  small(40, 45);
  failing("locked-long", kDenied);
  operand("long2", kLonger);
  if (sockets) {
    socketFile("sock");
    failing("sock", "No such device or address");
  }
  small(45, 60);
  text("the last text");

  // Runs the command with both streams on one pipe, or on one regular file;
  // what came out of it, and the status.
  auto joined = [&](const std::vector<std::string>& runArgs, bool toFile) {
    int fds[2] = {-1, -1};
    if (toFile) {
      fds[1] = ::open(at("joined").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else {
      EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    }
    Child child = start(runArgs, RunOptions{.unprivileged = asNobody,
                                            .out = Sink::Inherit,
                                            .err = Sink::Inherit,
                                            .outFd = fds[1],
                                            .errFd = fds[1]});
    ::close(fds[1]);
    std::string got;
    if (!toFile) {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
      ::close(fds[0]);
    }
    const int status = wait(child).outcome.status;
    if (toFile) got = slurp(at("joined"));
    return std::pair{got, status};
  };
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "to a regular file" : "to a pipe");
    EXPECT_EQ(joined(args, toFile), std::pair(expected, 1)) << "operands";
  }

  // Trees of 60 entries, e00 to e59: small files, but for e25, e26 and e45
  // to e47, longer than a chunk. One of them cannot be opened.
  auto entry = [](int i) { return std::string(i < 10 ? "e0" : "e") + std::to_string(i); };
  const struct {
    int failing;
    const char* what;  // "locked" or "socket"
  } trees[] = {{40, "locked"}, {46, "locked"}, {40, "socket"}};
  for (const auto& [failingEntry, what] : trees) {
    if (std::string(what) == "socket" && !sockets) continue;
    removeTree(at("t"));
    dir("t");
    std::string listing = "t\n";
    for (int i = 0; i < 60; ++i) {
      const std::string rel = "t/" + entry(i);
      const bool longer = i == 25 || i == 26 || (i >= 45 && i <= 47);
      if (i == failingEntry && std::string(what) == "socket") {
        socketFile(rel);
        listing +=
            "hashwick: " + entry(i) + ": open " + native(rel) + ": No such device or address\n";
        continue;
      }
      regular(rel, longer ? kLonger + i : i * 67 % 700);
      if (i == failingEntry) {
        ::chmod(at(rel).c_str(), 0);
        listing += "hashwick: " + entry(i) + ": open " + native(rel) + ": " + kDenied + "\n";
      } else if (i < failingEntry) {
        listing += entry(i) + ":" + md5sum(at(rel)) + "\n";
      }
    }
    for (const bool toFile : {false, true}) {
      SCOPED_TRACE(testing::Message() << (toFile ? "to a regular file" : "to a pipe") << ", "
                                      << entry(failingEntry) << " " << what);
      EXPECT_EQ(joined({"-r", "t"}, toFile), std::pair(listing, 1));
    }
  }
}

TEST_F(E2e, LargeFileAcrossManyChunks) {
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) & 255);
  file("big", data);
  EXPECT_EQ(run({"big"}), (Outcome{"59f08777fcd1aa2b8e0c8f892cfaae09\n", "", 0}));
}

TEST_F(E2e, ListingOrder) {
  // Byte order (upper case first), a subdirectory named as a prefix of a
  // sibling file, and per-directory sorting: "a/x" comes before "a-b" even
  // though "a-b" < "a/x" as whole strings.
  dir("d");
  dir("d/a");
  file("d/a/x", "a\n");
  file("d/a-b", "b\n");
  file("d/ab", "c\n");
  file("d/B", "e\n");
  dir("d/a/sub");
  file("d/a/sub/deep", "hello\n");
  dir("d/empty");
  EXPECT_EQ(run({"-r", "d"}),
            (Outcome{"d\nB:" + std::string(kE) + "\n" + native("a/sub/deep:") + kHello + "\n" +
                         native("a/x:") + kA + "\na-b:" + kB + "\nab:" + kC + "\n",
                     "", 0}));
}

// Enough files of enough sizes to fill every lane of the widest
// multi-buffer kernel more than once, messages ending in every part of a
// block and lanes finishing at different times, and files too large for a
// lane, streamed between them: the listing must keep the walk's order.
TEST_F(E2e, ManyFilesOfManySizes) {
  dir("d");
  dir("d/s");
  std::vector<std::pair<std::string, std::string>> files;  // relative name, content
  for (int i = 0; i < 90; ++i) {
    const std::size_t size = i == 40 ? 40000 : i == 41 ? 32768 : i * 67 % 700;
    std::string content(size, '\0');
    for (std::size_t j = 0; j < size; ++j) content[j] = static_cast<char>((i * 31 + j * 7) & 255);
    char name[8];
    std::snprintf(name, sizeof name, "%s%02d", i % 3 == 0 ? "s/" : "", i);
    files.emplace_back(name, content);
  }
  std::sort(files.begin(), files.end());  // "s" sorts after the digits
  std::string expected = "d\n";
  for (const auto& [name, content] : files) {
    file("d/" + name, content);
    expected += native(name) + ":" + md5sum(at("d/" + name)) + "\n";
  }
  EXPECT_EQ(run({"-r", "d"}), (Outcome{expected, "", 0}));
}

// The e2e_kernel.* runs (tests/CMakeLists.txt) run this suite on the
// command with a pinned kernel, hashwick_pinned, whose hook
// (tests/pinned_hook.cc) writes the kernels it used to the file
// HASHWICK_PINNED_RECORD names: a file's digest and a tree of small files,
// read with the pinned single-stream and multi-buffer kernels.
TEST_F(E2e, PinnedKernelsAreTheOnesThatRun) {
  const auto pinned = [](const char* variable) {
    const char* v = std::getenv(variable);
    return std::string(v != nullptr ? v : "");
  };
  const std::pair<std::string, std::string> kinds[] = {
      {"single", pinned("HASHWICK_PINNED_MD5")}, {"multi", pinned("HASHWICK_PINNED_MD5_MULTI")}};
  if (kinds[0].second.empty() && kinds[1].second.empty())
    GTEST_SKIP() << "no kernel pinned (HASHWICK_PINNED_MD5, HASHWICK_PINNED_MD5_MULTI)";
  file("f", "hello\n");
  dir("d");
  file("d/a", "a\n");
  file("d/b", "b\n");
  const std::string record = at("kernels");
  const RunOptions options{.env = {"HASHWICK_PINNED_RECORD=" + record}};
  EXPECT_EQ(runWith({"f"}, options).outcome, (Outcome{std::string(kHello) + "\n", "", 0}));
  const std::string afterFile = slurp(record);
  EXPECT_EQ(runWith({"-r", "d"}, options).outcome,
            (Outcome{"d\na:" + std::string(kA) + "\nb:" + kB + "\n", "", 0}));
  const std::string afterTree = slurp(record);
  for (const auto& [kind, name] : kinds) {
    if (name.empty() || name == "auto") continue;
    const std::string line = kind + " " + name + "\n";
    const std::string& used = kind == "single" ? afterFile : afterTree;
    EXPECT_NE(used.find(line), std::string::npos) << "expected " << line << "recorded:\n" << used;
  }
}

TEST_F(E2e, NamesOutsideAscii) {
  // Windows hands names over as UTF-16; they must come back byte for byte,
  // one outside the 16-bit range included, and sort by their UTF-8 bytes:
  // "\xef\xbd\x9a" (U+FF5A) before "\xf0\x9f\x98\x80" (U+1F600), though
  // UTF-16 order has them the other way round.
  dir("d");
  file("d/\xc3\xa9", "a\n");
  file("d/\xf0\x9f\x98\x80", "b\n");
  file("d/\xef\xbd\x9a", "c\n");
  file("d/Z", "e\n");
  EXPECT_EQ(run({"-r", "d"}),
            (Outcome{"d\nZ:" + std::string(kE) + "\n\xc3\xa9:" + kA + "\n\xef\xbd\x9a:" + kC +
                         "\n\xf0\x9f\x98\x80:" + kB + "\n",
                     "", 0}));
  EXPECT_EQ(
      run({"d/\xc3\xa9", "n\xc3\xb6"}),
      (Outcome{named(kA, "d/\xc3\xa9") + named("05a87ce09ebccaf00a8b724d81d24db6", "n\xc3\xb6"), "",
               0}));
}

// Names that Windows path rules would rewrite if passed back in an
// ordinary path: trailing dots and spaces, and device names. Each must be
// read as the file that was listed (an ordinary path would reach another
// file, nothing, or a device that never ends).
TEST_F(E2e, NamesWindowsPathsWouldRewrite) {
  // One tree each, so that every name shows its own fault: name, content,
  // digest.
  const std::tuple<std::string, std::string, std::string> entries[] = {
      {"a.", "a\n", kA},
      {"b ", "b\n", kB},
      {"aux", "c\n", kC},
      {"con.txt", "e\n", kE},
      {"d./nul", "hello\n", kHello},
  };
  std::vector<std::string> args = {"-r"};
  std::string expected;
  for (const auto& [name, content, digest] : entries) {
    const std::string root = std::to_string(args.size());
    dir(root);
    if (const auto slash = name.find('/'); slash != std::string::npos)
      dir(root + "/" + name.substr(0, slash));
    file(root + "/" + name, content);
    args.push_back(root);
    expected += root + "\n" + native(name) + ":" + digest + "\n";
  }
  EXPECT_EQ(runWith(args, e2e::RunOptions{.limit = std::chrono::seconds(30)}).outcome,
            (Outcome{expected, "", 0}));
}

// A name holding a line break cannot make up lines of its own: its line is
// marked with a backslash and the name escaped ("\\", "\n", "\r"); so is a
// listing name that begins with a backslash where that is not the
// separator. Every other line is as it was, backslashes inside names
// included; standard error keeps names as they are.
TEST_F(E2e, NamesThatWouldForgeLines) {
  const char* kTextTwoLines = "4133359cfba1255baeb0512525a1955b";  // "two\nlines"
  const char* kTextCR = "817048c00d37b81412a71c2a37303f12";        // "cr\r"
  const char* kTextXY = "e05af7f3bcaa5767face84e2239b4744";        // "x\\y"
  EXPECT_EQ(run({"two\nlines", "cr\r", "x\\y"}),
            (Outcome{"\\" + named(kTextTwoLines, "two\\nlines") + "\\" + named(kTextCR, "cr\\r") +
                         named(kTextXY, "x\\y"),
                     "", 0}));
  // One operand: the bare digest has no name to forge with.
  EXPECT_EQ(run({"two\nlines"}), (Outcome{std::string(kTextTwoLines) + "\n", "", 0}));

  SKIP_UNDER_WINE("a Windows file name cannot hold a line break or a backslash");
  // A file whose name would add a line for "a" and one for a file "b".
  dir("t");
  file("t/a", "x");
  file("t/a:0cc175b9c0f1b6a831c399e269772661\nb", "evil");
  EXPECT_EQ(run({"-r", "t"}), (Outcome{"t\n"
                                       "a:9dd4e461268c8034f5c8564e155c67a6\n"
                                       "\\a:0cc175b9c0f1b6a831c399e269772661\\nb:"
                                       "4034a346ccee15292d823416f7510a2f\n",
                                       "", 0}));

  dir("d");
  dir("d/sub\n");
  file("d/sub\n/f", "a\n");
  file("d/\\lead", "b\n");
  file("d/in\\side", "c\n");
  file("d/cr\rx", "e\n");
  EXPECT_EQ(run({"-r", "d"}), (Outcome{"d\n\\\\\\lead:" + std::string(kB) + "\n\\cr\\rx:" + kE +
                                           "\nin\\side:" + kC + "\n\\sub\\n/f:" + kA + "\n",
                                       "", 0}));
  // Roots are written by the same rule.
  dir("r\noot");
  dir("\\root");
  EXPECT_EQ(run({"-r", "r\noot", "\\root"}), (Outcome{"\\r\\noot\n\\\\\\root\n", "", 0}));
  // A file operand, and an error line that keeps the name as it is.
  file("n\nl", "a\n");
  socketFile("s\nx");
  EXPECT_EQ(run({"n\nl", "s\nx"}),
            (Outcome{"\\" + named(kA, "n\\nl"),
                     "hashwick: s\nx: open s\nx: No such device or address\n", 1}));
}

// Random trees of names made to forge lines, on the disk, listed and read
// back as a verifier would: exactly the tree's files with their digests,
// in walk order, and only the lines that need it marked. Then random texts
// as operands. (Under Wine, names that Windows allows, none of which needs
// the mark, and operands that are ASCII.)
TEST_F(E2e, NoNameForgesALine) {
  using namespace listing_reader;
  const std::map<std::string, std::string> digests = {
      {"", kEmpty}, {"a\n", kA}, {"b\n", kB}, {"c\n", kC}, {"hello\n", kHello}};
  std::mt19937 rng(1216);
  for (int round = 0; round < 4; ++round) {
    const Tree tree = randomTree(rng, windows() ? Alphabet::WindowsName : Alphabet::Any);
    const std::string root = "t" + std::to_string(round);
    dir(root);
    for (const std::string& d : tree.dirs) dir(root + "/" + d);
    for (const auto& [path, data] : tree.files) file(root + "/" + path, data);
    const Outcome o = run({"-r", root});
    ASSERT_EQ(o.err, "");
    ASSERT_EQ(o.status, 0);
    const auto read = readListing(o.out);
    if (!read) FAIL() << "does not read back:\n" << o.out;
    EXPECT_EQ(read->root, (Line{root, "", false}));
    EXPECT_EQ(read->files, expectedFiles(tree, target().separator(),
                                         [&](const std::string& data) { return digests.at(data); }))
        << o.out;
  }

  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(hostileName(rng, Alphabet::Text));
  const Outcome o = run(texts);
  ASSERT_EQ(o.status, 0) << o;
  const auto read = readNamedLines(o.out);
  if (!read) FAIL() << "does not read back:\n" << o.out;
  ASSERT_EQ(read->size(), texts.size()) << o.out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ((*read)[i].name, texts[i]) << o.out;
    EXPECT_EQ((*read)[i].marked, texts[i].find_first_of("\n\r") != std::string::npos) << o.out;
    // The bare form of the same operand holds the digest alone.
    EXPECT_EQ(run({texts[i]}).out, (*read)[i].digest + "\n");
  }
}

TEST_F(E2e, PathsPastTheClassicWindowsLimit) {
  // Six levels of 60-character names: the file's path is far over 260
  // characters, the old Windows limit.
  std::string rel = "d";
  dir(rel);
  for (char c = 'a'; c < 'g'; ++c) {
    rel += "/" + std::string(60, c);
    dir(rel);
  }
  file(rel + "/f", "a\n");
  EXPECT_EQ(run({"-r", "d"}), (Outcome{"d\n" + native(rel.substr(2) + "/f:") + kA + "\n", "", 0}));
  EXPECT_EQ(run({rel + "/f"}), (Outcome{std::string(kA) + "\n", "", 0}));
}

TEST_F(E2e, RootSpelledAsGivenRelativeNamesUnchanged) {
  dir("d");
  dir("d/s");
  file("d/s/f", "a\n");
  const std::string rest = native("s/f:") + kA + "\n";
  std::vector<std::string> roots{"d/", "./d", "./d//", "d/s/..", dir_ + "/d"};
  // Windows takes either separator, in any mix.
  if (windows())
    roots.insert(roots.end(),
                 {"d\\", ".\\d", "d\\s/..", native(dir_) + "\\d", "Z:" + native(dir_) + "\\d"});
  for (const std::string& root : roots)
    EXPECT_EQ(run({"-r", root}), (Outcome{root + "\n" + rest, "", 0})) << root;
  // The current directory as root.
  EXPECT_EQ(run({"-r", "."}), (Outcome{".\n" + native("d/s/f:") + kA + "\n", "", 0}));
}

TEST_F(E2e, EmptyDirectoryAndTwoListings) {
  dir("e");
  dir("d");
  file("d/f", "a\n");
  EXPECT_EQ(run({"-r", "e"}), (Outcome{"e\n", "", 0}));
  EXPECT_EQ(run({"--r", "e", "d"}), (Outcome{"e\nd\nf:" + std::string(kA) + "\n", "", 0}));
}

TEST_F(E2e, NotADirectoryInDirectoryMode) {
  file("f", "a\n");
  dir("d");
  file("d/g", "b\n");
  EXPECT_EQ(run({"-r", "f", "missing", "d"}),
            (Outcome{"d\ng:" + std::string(kB) + "\n",
                     "hashwick: f: not a directory\nhashwick: missing: not a directory\n", 1}));
}

// Wine shows a Unix symbolic link as what it points at (and hides a
// dangling one), so under Wine the walk never meets a link.
constexpr const char* kWineHidesLinks = "Wine shows a symbolic link as its target";

TEST_F(E2e, LinksInsideATree) {
  SKIP_UNDER_WINE(kWineHidesLinks);
  dir("d");
  file("d/a", "a\n");
  link("a", "d/b");  // to a file: listed with the target's digest
  dir("d/c");
  file("d/z", "c\n");
  dir("t");
  file("t/x", "a\n");
  link("../../t", "d/c/todir");
  EXPECT_EQ(run({"-r", "d"}), (Outcome{"d\na:" + std::string(kA) + "\nb:" + kA + "\n",
                                       "hashwick: c/todir: read d/c/todir: Is a directory\n", 1}));
  ::unlink(at("d/c/todir").c_str());
  link("gone", "d/c/dangling");
  EXPECT_EQ(run({"-r", "d"}),
            (Outcome{"d\na:" + std::string(kA) + "\nb:" + kA + "\n",
                     "hashwick: c/dangling: open d/c/dangling: No such file or directory\n", 1}));
}

TEST_F(E2e, RootThatIsALinkToADirectory) {
  SKIP_UNDER_WINE(kWineHidesLinks);
  dir("t");
  file("t/x", "a\n");
  link("t", "l");
  EXPECT_EQ(run({"-r", "l", "t"}), (Outcome{"l\nt\nx:" + std::string(kA) + "\n",
                                            "hashwick: .: read l: Is a directory\n", 1}));
}

// Run unprivileged: files and directories that cannot be read or searched,
// as operands, as roots and inside a tree. An entry that cannot be read ends
// its listing; inside the tree the path is the walk's, as a root or an
// operand it is as given.
TEST_F(E2e, UnreadableEntries) {
  SKIP_UNLESS_UNPRIVILEGED_RUNS();
  // Trees of a, m and z, with an m that cannot be read: "f" a file, "n" a
  // directory that can be neither read nor searched, "r" one that can be
  // read but not searched.
  for (const std::string root : {"f", "n", "r"}) {
    dir(root);
    file(root + "/a", "a\n");
    file(root + "/z", "c\n");
  }
  file("f/m", "secret");
  ::chmod(at("f/m").c_str(), 0600);
  for (const auto& [rel, mode] : {std::pair{"n/m", 0700}, std::pair{"r/m", 0744}}) {
    dir(rel);
    file(std::string(rel) + "/inner", "b\n");
    ::chmod(at(rel).c_str(), mode);
  }
  dir("s");  // searchable, not readable
  file("s/f", "a\n");
  ::chmod(at("s").c_str(), 0711);
  dir("p");  // not searchable
  dir("p/d");
  file("p/f", "a\n");
  ::chmod(at("p").c_str(), 0700);
  file("ok", "hello\n");
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{"f/m", "ok"}, {named(kHello, "ok"), "hashwick: f/m: open f/m: " + kDenied + "\n", 1}},
      {{"-r", "f"},
       {"f\na:" + std::string(kA) + "\n",
        "hashwick: m: open " + native("f/m") + ": " + kDenied + "\n", 1}},
      {{"-r", "n", "n/m"},
       {"n\na:" + std::string(kA) + "\nn/m\n",
        "hashwick: open " + native("n/m") + ": " + kDenied + "\nhashwick: open n/m: " + kDenied +
            "\n",
        1}},
      // The entries' status fails. (Wine already fails to list it: Windows
      // has no such split.)
      {{"-r", "r"},
       {"r\na:" + std::string(kA) + "\n",
        windows() ? "hashwick: open r\\m: " + kDenied + "\n"
                  : "hashwick: Lstat r/m/inner: Permission denied\n",
        1}},
      {{"-r", "s"}, {"s\n", "hashwick: open s: " + kDenied + "\n", 1}},
      {{"s/f"}, {std::string(kA) + "\n", "", 0}},
      {{"-r", "s/f"}, {"", "hashwick: s/f: not a directory\n", 1}},
      {{"-r", "p/d"}, {"", "hashwick: p/d: not a directory\n", 1}},
      // A name the system will not look up is hashed as its own text.
      {{"p/f"}, {std::string(kTextPF) + "\n", "", 0}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(run(args, true), expected) << args.back();
}

// Wine reports a Unix FIFO or socket as an invalid name: Windows has none.
constexpr const char* kWineHasNoSpecialFiles = "Wine has no counterpart of FIFOs and sockets";

// FIFOs without a writer, sockets and devices, inside a tree and as
// operands. A FIFO with no writer must not wait, and reads as empty; a socket
// cannot be opened, and ends its listing. The endless zero device is left
// out: reading it to its end is what the user asked for.
TEST_F(E2e, SpecialFiles) {
  SKIP_UNDER_WINE(kWineHasNoSpecialFiles);
  for (const std::string root : {"d", "e"}) {
    dir(root);
    file(root + "/a", "a\n");
    fifo(root + "/p");
    file(root + "/z", "c\n");
  }
  link("/dev/null", "d/null");
  // The null device's node, where it may be made (root) and opened: not on
  // a file system mounted nodev (a /tmp as systemd mounts it), which refuses
  // every open of a device on it.
  bool haveNode = ::mknod(at("d/node").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (haveNode) {
    const int fd = ::open(at("d/node").c_str(), O_RDONLY | O_CLOEXEC);
    haveNode = fd >= 0;
    if (haveNode)
      ::close(fd);
    else
      ASSERT_EQ(::unlink(at("d/node").c_str()), 0);
  }
  socketFile("e/s");
  std::string listing = "d\na:" + std::string(kA) + "\n";
  if (haveNode) listing += "node:" + std::string(kEmpty) + "\n";
  listing += "null:" + std::string(kEmpty) + "\np:" + kEmpty + "\nz:" + kC + "\n";
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{"-r", "d"}, {listing, "", 0}},
      {{"-r", "e"},
       {"e\na:" + std::string(kA) + "\np:" + kEmpty + "\n",
        "hashwick: s: open e/s: No such device or address\n", 1}},
      {{"/dev/null", "d/null"}, {named(kEmpty, "/dev/null") + named(kEmpty, "d/null"), "", 0}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(run(args), expected) << args.back();
}

// A root whose ".." follows a symbolic link: the system resolves ".." from
// the link's target, so the listing is of real/X, read through the root as
// given, while the texts keep the clean path ("X/..."). Windows resolves
// ".." before any link, as the clean path does.
TEST_F(E2e, RootWithALinkBeforeDotDot) {
  dir("real");
  dir("real/inner");
  dir("real/X");
  dir("X");
  file("real/X/f1", "phys1");
  file("real/X/f2", "phys2");
  file("X/f1", "lex1");
  link("real/inner", "L");
  const std::string phys =
      "f1:bb4a9eccf670d3d28ed9e8a8b6ac00cd\nf2:45f1952bd353090cb0d9a8cd9dfc0710\n";
  const std::string lex = "f1:4a5c3cc3353dc32f056dffb012fc4ceb\n";
  EXPECT_EQ(run({"-r", "L/../X"}), (Outcome{"L/../X\n" + (windows() ? lex : phys), "", 0}));

  // Other spellings of the root, and a level further down.
  dir("real/X/sub");
  dir("X/sub");
  file("real/X/sub/g", "phys3");
  file("X/sub/g", "lex3");
  const std::string physSub = phys + native("sub/g:") + "e5d87945db09da053a6e776f1b1ea5cd\n";
  const std::string lexSub = lex + native("sub/g:") + "9b923f7951489abc81fececd0b7b5a1d\n";
  for (const std::string& root : {std::string("./L/../X/"), dir_ + "/L//../X", dir_ + "/L/./../X"})
    EXPECT_EQ(run({"-r", root}), (Outcome{root + "\n" + (windows() ? lexSub : physSub), "", 0}))
        << root;

  // Error texts name the clean path, under the root and further down.
  SKIP_UNDER_WINE(kWineHasNoSpecialFiles);
  socketFile("real/X/f3");
  socketFile("real/X/sub/s");
  EXPECT_EQ(
      run({"-r", "L/../X"}),
      (Outcome{"L/../X\n" + phys, "hashwick: f3: open X/f3: No such device or address\n", 1}));
  ::unlink(at("real/X/f3").c_str());
  EXPECT_EQ(run({"-r", "./L/../X/"}),
            (Outcome{"./L/../X/\n" + physSub,
                     "hashwick: sub/s: open X/sub/s: No such device or address\n", 1}));
}

// Operands of every kind, more than are read in one go, keep their order
// and forms: small files (of none, a few and exactly a chunk's bytes) and
// longer ones, texts, directories, links, a name given twice and a name
// that is marked and escaped.
TEST_F(E2e, ManyOperandsOfManyKinds) {
  dir("d");
  dir("texts");
  std::vector<std::string> args;
  std::string expected;
  for (int i = 0; i < 70; ++i) {
    const std::string name = "d/f" + std::to_string(i);
    std::string digest;
    std::string operand = name;
    switch (i % 7) {
      case 0:  // no such file: its text
        file("texts/t", name);
        digest = md5sum(at("texts/t"));
        break;
      case 1:  // a directory: its text
        dir(name);
        file("texts/t", name);
        digest = md5sum(at("texts/t"));
        break;
      case 2:  // a file given again, or before it is (no such file: text)
        operand = i < 7 ? "d/none" : "d/f" + std::to_string(i - 4);
        if (i < 7) {
          file("texts/t", operand);
          digest = md5sum(at("texts/t"));
        } else {
          digest = md5sum(at(operand));
        }
        break;
      default: {
        const std::size_t size = i == 3   ? 0
                                 : i == 4 ? 32768
                                 : i == 5 ? 32769
                                 : i == 6 ? 100000
                                          : i * 397 % 9000;
        std::string content(size, '\0');
        for (std::size_t j = 0; j < size; ++j)
          content[j] = static_cast<char>((i * 31 + j * 7) & 255);
        // Windows names hold no line break.
        if (i == 10 && !windows()) operand = name + "\nsecond";
        file(operand, content);
        if (i == 17) {
          link("f17", "d/l17");
          operand = "d/l17";
        }
        // md5sum marks the line of a name with a line break: a copy's.
        file("texts/t", content);
        digest = md5sum(at("texts/t"));
      }
    }
    args.push_back(operand);
    expected += operand.find('\n') == std::string::npos
                    ? named(digest, operand)
                    : std::string("\\") + named(digest, "d/f10\\nsecond");
  }
  EXPECT_EQ(run(args), (Outcome{expected, "", 0}));
}

// A FIFO among operands may wait for a writer that waits on the lines
// before it: they are out before it is opened, and the files after it are
// read after it.
TEST_F(E2e, FifoAmongOperandsWaitsWithTheLinesBeforeItOut) {
  SKIP_UNDER_WINE(kWineHasNoSpecialFiles);
  file("a", "a\n");
  file("b", "b\n");
  file("c", "c\n");
  fifo("p");
  // Held open for writing, so that the command's open does not wait: it
  // waits in its read.
  const int writer = ::open(at("p").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Child child = start({"a", "b", "p", "c"}, RunOptions{});
  EXPECT_GE(waitUntilOpened(child.pid, at("p")), 0);
  EXPECT_TRUE(waitUntilAsleep(child.pid));
  EXPECT_EQ(slurp(child.outPath), named(kA, "a") + named(kB, "b"));
  // Changed while the command waits: read as it is now.
  file("c", "hello\n");
  EXPECT_EQ(::write(writer, "hello\n", 6), 6);
  ::close(writer);
  EXPECT_EQ(
      wait(child).outcome,
      (Outcome{named(kA, "a") + named(kB, "b") + named(kHello, "p") + named(kHello, "c"), "", 0}));
}

// The file the lines go to, among the operands (hashwick * > sums, run
// again): read once every line before its own is in it.
TEST_F(E2e, OperandThatIsTheOutputFile) {
  file("a", "a\n");
  file("b", "b\n");
  file("sums", "old\n");
  const int out = ::open(at("sums").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(out, 0);
  RunOptions options;
  options.out = Sink::Inherit;
  options.outFd = out;
  const Outcome got = runWith({"a", "sums", "b"}, options).outcome;
  ::close(out);
  EXPECT_EQ(got, (Outcome{"", "", 0}));
  file("before", named(kA, "a"));
  EXPECT_EQ(slurp(at("sums")),
            named(kA, "a") + named(md5sum(at("before")), "sums") + named(kB, "b"));
}

// A FIFO is read to its end, however late its data come: here only once
// the command waits in its read (the writer, held open, keeps the end
// away), in two writes.
TEST_F(E2e, FifoWithAWriterIsReadToItsEnd) {
  SKIP_UNDER_WINE(kWineHasNoSpecialFiles);
  dir("d");
  fifo("d/p");
  const int writer = ::open(at("d/p").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Child child = start({"-r", "d"}, RunOptions{});
  EXPECT_GE(waitUntilOpened(child.pid, at("d/p")), 0);
  EXPECT_TRUE(waitUntilAsleep(child.pid));
  EXPECT_EQ(::write(writer, "hel", 3), 3);
  EXPECT_EQ(::write(writer, "lo\n", 3), 3);
  ::close(writer);
  EXPECT_EQ(wait(child).outcome, (Outcome{"d\np:" + std::string(kHello) + "\n", "", 0}));
}

// Standard output or standard error closed, full, or a pipe nobody reads:
// the run goes on as usual and nothing crashes. A failed write to standard
// output does not pass for success: one line with the system's reason for
// the first failure, after everything else, whatever else failed, and
// status 1. A pipe whose reader has gone (one that stopped early) is no such
// failure, and failures on standard error are not reported at all.
TEST_F(E2e, FailingOutput) {
  file("f", "hello\n");
  dir("d");
  file("d/a", "a\n");
  file("d/b", "b\n");
  // Cases for Unix only: an operand that cannot be opened is a socket, which
  // Wine has not; and a run with both streams closed. Wine, started with
  // descriptors 1 and 2 closed, opens its own files on them (its current
  // directory, its server's socket) and still hands them to the program as
  // standard output and error: the first write to standard error goes to
  // Wine's server, which ends the process with status 0. Any program does
  // it; the Windows build cannot tell such a handle from a good one.
  if (!windows()) socketFile("s");
  const std::string noSocket = "hashwick: s: open s: No such device or address\n";
  const std::string full = "hashwick: write error: " + target().reason().noSpace + "\n";
  const std::string closed = "hashwick: write error: " + target().reason().badDescriptor + "\n";
  struct Case {
    Sink out, err;
    std::vector<std::string> args;
    Outcome expected;
    bool unixOnly = false;
  };
  std::vector<Case> cases = {
      {Sink::DevFull,
       Sink::Capture,
       {"-r", "d", "missing", "d"},
       {"", "hashwick: missing: not a directory\n" + full, 1}},
      {Sink::BrokenPipe,
       Sink::Capture,
       {"-r", "d", "missing"},
       {"", "hashwick: missing: not a directory\n", 1}},
      {Sink::BrokenPipe, Sink::Capture, {"f", "nope"}, {"", "", 0}},
      // Nothing goes to standard output here.
      {Sink::Closed,
       Sink::Capture,
       {"-x"},
       {"", "flag provided but not defined: -x\n" + helpText(), 2}},
  };
  const std::pair<Sink, std::string> sinks[] = {
      {Sink::Closed, closed},
      {Sink::DevFull, full},
      {Sink::BrokenPipe, ""},
  };
  for (const auto& [sink, writeError] : sinks) {
    const Outcome failed{"", writeError, writeError.empty() ? 0 : 1};
    const std::vector<Case> each = {
        {sink, Sink::Capture, {"abc"}, failed},
        {sink, Sink::Capture, {"-r", "d", "d"}, failed},
        {sink, Sink::Capture, {"f", "s", "f"}, {"", noSocket + writeError, 1}, true},
        {sink, Sink::Capture, {"-h"}, {"", helpText(), 0}},
        {Sink::Capture, sink, {"f"}, {std::string(kHello) + "\n", "", 0}},
        {Sink::Capture,
         sink,
         {"f", "s", "f"},
         {named(kHello, "f") + named(kHello, "f"), "", 1},
         true},
        {Sink::Capture, sink, {"-x"}, {"", "", 2}},
        {sink, sink, {"-r", "d", "f"}, {"", "", 1}, sink == Sink::Closed},
    };
    cases.insert(cases.end(), each.begin(), each.end());
  }
  for (const Case& c : cases) {
    if (c.unixOnly && windows()) continue;
    const Finished f = runWith(c.args, RunOptions{.out = c.out, .err = c.err});
    const std::string what = std::to_string(static_cast<int>(c.out)) + "/" +
                             std::to_string(static_cast<int>(c.err)) + " " + c.args[0];
    EXPECT_EQ(f.signal, 0) << what;
    EXPECT_EQ(f.outcome, c.expected) << what;
  }
}

}  // namespace
