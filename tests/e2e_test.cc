// End-to-end tests: run the built command in a scratch directory and compare
// standard output, standard error and exit status exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"

namespace {

// Digests of the fixture contents and texts used below.
constexpr const char* kEmpty = "d41d8cd98f00b204e9800998ecf8427e";      // "" and empty files
constexpr const char* kHello = "b1946ac92492d2347c6235b4d2611184";      // "hello\n"
constexpr const char* kA = "60b725f10c9c85c70d97880dfe8191b3";          // "a\n"
constexpr const char* kB = "3b5d5c3712955042212316173ccf37be";          // "b\n"
constexpr const char* kC = "2cd6ee2c70b0bde53fbe6cac3c8b8bb1";          // "c\n"
constexpr const char* kE = "9ffbf43126e33be52cd2bf7e01d627f9";          // "e\n"
constexpr const char* kTextD = "8277e0910d750195b448797616e091ad";      // "d"
constexpr const char* kTextNope = "4101bef8794fed986e95dfb54850c68b";   // "nope"
constexpr const char* kTextDashR = "dca90348d03e2bdb52ad4cc669a23ebd";  // "-r"
constexpr const char* kTextDash = "336d5ebc5436534e61d16e63ddfca327";   // "-"

constexpr const char* kUsage = "usage: hashwick [-r] <string|file|dir> [more...]\n";
constexpr const char* kHelp = "Usage of hashwick:\n  -r\trecursively hash files in directory\n";

using e2e::E2e;
using e2e::Outcome;

std::string named(const std::string& digest, const std::string& name) {
  return digest + "  " + name + "\n";
}

TEST_F(E2e, NoOperandGivesUsage) {
  const Outcome usage{"", kUsage, 1};
  EXPECT_EQ(run({}), usage);
  EXPECT_EQ(run({"-r"}), usage);
  EXPECT_EQ(run({"--"}), usage);
  EXPECT_EQ(run({"-r=false", "--r"}), usage);
}

TEST_F(E2e, HelpAndOptionErrors) {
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
  socketFile("s");
  EXPECT_EQ(run({"a", "s", "b"}), (Outcome{named(kA, "a") + named(kB, "b"),
                                           "hashwick: s: open s: No such device or address\n", 1}));
  EXPECT_EQ(run({"s"}), (Outcome{"", "hashwick: s: open s: No such device or address\n", 1}));
}

TEST_F(E2e, UnreadableOperandFile) {
  file("secret", "x");
  chmod(at("secret").c_str(), 0600);
  file("ok", "hello\n");
  EXPECT_EQ(
      run({"secret", "ok"}, true),
      (Outcome{named(kHello, "ok"), "hashwick: secret: open secret: Permission denied\n", 1}));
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
  EXPECT_EQ(run({"-r", "d"}), (Outcome{"d\nB:" + std::string(kE) + "\na/sub/deep:" + kHello +
                                           "\na/x:" + kA + "\na-b:" + kB + "\nab:" + kC + "\n",
                                       "", 0}));
}

TEST_F(E2e, RootSpelledAsGivenRelativeNamesUnchanged) {
  dir("d");
  dir("d/s");
  file("d/s/f", "a\n");
  const std::string rest = "s/f:" + std::string(kA) + "\n";
  for (const std::string& root :
       std::vector<std::string>{"d/", "./d", "./d//", "d/s/..", dir_ + "/d"})
    EXPECT_EQ(run({"-r", root}), (Outcome{root + "\n" + rest, "", 0})) << root;
  // The current directory as root.
  EXPECT_EQ(run({"-r", "."}), (Outcome{".\nd/s/f:" + std::string(kA) + "\n", "", 0}));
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

TEST_F(E2e, LinksInsideATree) {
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
  dir("t");
  file("t/x", "a\n");
  link("t", "l");
  EXPECT_EQ(run({"-r", "l", "t"}), (Outcome{"l\nt\nx:" + std::string(kA) + "\n",
                                            "hashwick: .: read l: Is a directory\n", 1}));
}

TEST_F(E2e, UnreadableEntriesEndTheListing) {
  dir("d");
  file("d/a", "a\n");
  file("d/m", "secret");
  chmod(at("d/m").c_str(), 0600);
  file("d/z", "c\n");
  EXPECT_EQ(run({"-r", "d"}, true), (Outcome{"d\na:" + std::string(kA) + "\n",
                                             "hashwick: m: open d/m: Permission denied\n", 1}));

  ::unlink(at("d/m").c_str());
  dir("d/m");
  file("d/m/inner", "b\n");
  chmod(at("d/m").c_str(), 0700);
  EXPECT_EQ(run({"-r", "d", "d/m"}, true), (Outcome{"d\na:" + std::string(kA) + "\nd/m\n",
                                                    "hashwick: open d/m: Permission denied\n"
                                                    "hashwick: open d/m: Permission denied\n",
                                                    1}));

  // A directory that can be read but not searched: its entries' status fails.
  chmod(at("d/m").c_str(), 0744);
  EXPECT_EQ(run({"-r", "d"}, true), (Outcome{"d\na:" + std::string(kA) + "\n",
                                             "hashwick: Lstat d/m/inner: Permission denied\n", 1}));
}

TEST_F(E2e, SpecialFilesInsideATree) {
  dir("d");
  file("d/a", "a\n");
  fifo("d/p");  // no writer: must not wait, reads as empty
  file("d/z", "c\n");
  EXPECT_EQ(run({"-r", "d"}),
            (Outcome{"d\na:" + std::string(kA) + "\np:" + kEmpty + "\nz:" + kC + "\n", "", 0}));
  socketFile("d/s");
  EXPECT_EQ(run({"-r", "d"}), (Outcome{"d\na:" + std::string(kA) + "\np:" + kEmpty + "\n",
                                       "hashwick: s: open d/s: No such device or address\n", 1}));
}

TEST_F(E2e, FifoWithAWriterIsReadToItsEnd) {
  dir("d");
  fifo("d/p");
  std::thread writer([&] {
    int fd = ::open(at("d/p").c_str(), O_WRONLY);  // waits for the reader
    if (fd < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // data arrives late
    (void)!::write(fd, "hello\n", 6);
    ::close(fd);
  });
  // The writer may or may not have opened before the walk reaches the FIFO;
  // if it has not, the walk reads it as empty and the writer is released.
  Outcome o = run({"-r", "d"});
  int fd = ::open(at("d/p").c_str(), O_RDONLY | O_NONBLOCK);  // frees a writer still waiting
  writer.join();
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out == "d\np:" + std::string(kHello) + "\n" ||
              o.out == "d\np:" + std::string(kEmpty) + "\n")
      << o;
}

TEST_F(E2e, WritesToAClosedPipeAreIgnored) {
  file("f", "hello\n");
  // Standard output is a pipe whose reader is gone; standard error is kept.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    execl(HASHWICK_BINARY, "hashwick", "f", "s", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
