// SPDX-License-Identifier: MIT
// Fault tests: the built command under hostile inputs and surroundings —
// huge, deep, wide and strangely named trees, files that change while they
// are read, and output that must reach a reader one line at a time. Each
// compares output, diagnostics and exit status exactly, and none may hang.
// (Special files, failing output and missing permissions are in
// e2e_test.cc. Both suites also run against the Windows build, under Wine,
// with the cases Windows cannot have skipped, each saying why.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "conditions.h"
#include "digest.h"
#include "e2e_process.h"
#include "e2e_scratch.h"
#include "e2e_target.h"
#include "proc_probes.h"
#include "strace.h"
#include "text_digest.h"
#include "trees.h"

namespace {

using namespace e2e;

// A limit on the memory a run takes, and the field of /proc/<pid>/status
// that shows what it bounds.
struct MemoryLimit {
  int resource;
  const char* field;
};
constexpr MemoryLimit kDataLimit{RLIMIT_DATA, "VmData"};
constexpr MemoryLimit kAddressSpaceLimit{RLIMIT_AS, "VmSize"};

// The fault suite's fixture: the end-to-end one, whose runs may go through
// strace.
class Faults : public Traced {
 protected:
  // A run held on the FIFO `fifo` until its data limit is set `moreKiB`
  // above what it uses then (below it, where negative).
  Finished runUnderDataLimit(const std::vector<std::string>& args, const std::string& fifo,
                             long moreKiB) {
    return runHeldOnFifo(args, fifo, [&](pid_t pid) {
      const long used = statusKiB(pid, "VmData");
      ASSERT_GT(used + moreKiB, 0);
      limit(pid, RLIMIT_DATA, static_cast<rlim_t>(used + moreKiB) * 1024);
    });
  }

  // Takes a write lease on `rel`, runs `go` (which starts or lets go on the
  // command that breaks it), waits to be told of the break (SIGIO, blocked
  // meanwhile, so that it is waited for, not delivered), and gives the lease
  // up.
  void leaseUntilBroken(const std::string& rel, const std::function<void()>& go) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &io, nullptr), 0);
    const int fd = ::open(at(rel).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    go();
    const struct timespec timeout {
      20, 0
    };
    EXPECT_EQ(::sigtimedwait(&io, nullptr, &timeout), SIGIO) << "the lease was never broken";
    EXPECT_EQ(::fcntl(fd, F_SETLEASE, F_UNLCK), 0);
    ::close(fd);
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &io, nullptr), 0);
  }
};

// Why the command's memory cannot be limited here, or "" if it can.
std::string whyNoMemoryLimit() {
  if (target().windows()) return "Wine's own allocations fail first under the limit";
  if (kSanitized) return "the sanitizers' allocator ends the process when memory runs out";
  if (launcher() != nullptr) return "the limits would bound the emulator";
  return "";
}

// A sparse file past 4 GiB, with marks on both sides of the 31- and 32-bit
// boundaries: any 32-bit length or offset changes the digest. It is read as
// an operand and inside a tree, where the walk's own status query, directory
// listing and open meet it (each of which a 32-bit build without large-file
// support fails on).
TEST_F(Faults, FileLargerThanFourGiBInConstantMemory) {
  if (kSanitized) GTEST_SKIP() << "left to the plain build";
  if (kUnoptimized) GTEST_SKIP() << "minutes for unoptimized MD5 cores: left to optimized builds";
  static_assert(sizeof(off_t) == 8, "the build asks for 64-bit file offsets everywhere");
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  constexpr std::int64_t kSize = 4 * kGiB + (1 << 20) + 3;
  dir("t");
  const std::string path = at("t/huge");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  for (std::int64_t mark :
       {std::int64_t{0}, 2 * kGiB - 1, 4 * kGiB - 1, 4 * kGiB, 4 * kGiB + 32768, kSize - 1})
    ASSERT_EQ(::pwrite(fd, "\x5a", 1, mark), 1);
  ::close(fd);

  const long baseline = baselineRssKiB();
  // Arguments, and what the output holds before the digest.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"t/huge"}, ""},
      {{"-r", "t"}, "t\nhuge:"},
  };
  auto reference = std::async(std::launch::async, [&] { return md5sum(path); });
  std::string expected;
  // An emulator is some ten times slower.
  const bool slow = launcher() != nullptr;
  for (const auto& [args, before] : cases) {
    const Finished f = runWith(args, RunOptions{.limit = std::chrono::seconds(slow ? 540 : 120)});
    if (expected.empty()) expected = reference.get();
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(f.outcome, (Outcome{before + expected + "\n", "", 0})) << args[0];
    // One chunk buffer serves the whole file. (Through a launcher the peak is
    // mostly the emulator's own; the difference still bounds the command.)
    EXPECT_LT(f.maxRssKiB - baseline, 4 * 1024) << args[0] << ", baseline " << baseline;
    if (launcher() == nullptr) {
      EXPECT_LT(f.maxRssKiB, 16 * 1024) << args[0];
    }
  }
}

// 1,500 nested directories, with files at the top, the middle and the bottom.
TEST_F(Faults, TreeFifteenHundredDirectoriesDeep) {
  SKIP_UNDER_WINE("Wine resolves each of the 1,500 levels of every path anew: minutes of work");
  constexpr int kDepth = 1500;
  const NestedTree tree =
      nestedTree(at("t"), {.depth = kDepth, .filesAt = {0, kDepth / 2, kDepth}});
  std::string expected;
  // Deeper files come first: "a" sorts before "f" in every directory.
  for (int level : {kDepth, kDepth / 2, 0})
    expected += tree.below.substr(0, 2 * level) + "f:" + kA + "\n";

  const long baseline = baselineRssKiB();
  const Finished f = runWith({"-r", "t"}, RunOptions{});
  EXPECT_EQ(f.signal, 0);
  EXPECT_EQ(f.outcome, (Outcome{"t\n" + expected, "", 0}));
  if (!kSanitized) {
    EXPECT_LT(f.maxRssKiB - baseline, 8 * 1024) << "baseline " << baseline;
  }
}

// 200,000 entries in one directory: a correct, byte-sorted listing, in
// memory that grows with the names held and not with anything else.
TEST_F(Faults, DirectoryWithTwoHundredThousandEntries) {
  constexpr int kCount = 200000;
  dir("w");
  manyFiles("w", kCount, [](int i) { return std::to_string(i); });
  file("w/7", "a\n");  // one file with content, among the empty ones

  const long baseline = baselineRssKiB();
  // Wine looks up every entry in a directory this size slowly: about a
  // minute on an idle machine, several under load.
  const Finished f = runWith(
      {"-r", "w"}, RunOptions{.limit = std::chrono::seconds(target().windows() ? 540 : 180)});
  EXPECT_EQ(f.outcome.status, 0);
  EXPECT_EQ(f.outcome.err, "");
  // Compare without holding two copies of the listing in the gtest output.
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) names.push_back(std::to_string(i));
  std::sort(names.begin(), names.end());
  std::string expected = "w\n";
  for (const std::string& name : names) expected += name + ":" + (name == "7" ? kA : kEmpty) + "\n";
  EXPECT_TRUE(f.outcome.out == expected)
      << "listing differs; got " << f.outcome.out.size() << " bytes, expected " << expected.size();
  // The names are short: held in their entries' records, 16 bytes a name,
  // beside the buffer the names are read into; 32 bytes a name is a
  // generous bound (a string per name took about 64). Under Wine the
  // system's own listing calls take more: 128 bytes a name there.
  if (!kSanitized) {
    const long perName = target().windows() ? 128 : 32;
    EXPECT_LT(f.maxRssKiB - baseline, kCount * perName / 1024) << "baseline " << baseline;
  }
}

// Names with a newline, a backslash, invalid UTF-8, and the longest name a
// directory entry can have are written byte for byte, but for the newline:
// its line is marked with a backslash and the name escaped. (Windows names
// are UTF-16 without control characters, and a backslash is a separator
// there: of these, it has only the longest.)
TEST_F(Faults, StrangeNames) {
  const std::string longest(255, 'n'), tooLong(256, 'n');
  // In byte order: name, as lines show it, content, digest.
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> names = {
      {"back\\slash", "back\\slash", "b\n", kB},
      {"new\nline", "\\new\\nline", "a\n", kA},
      {longest, longest, "hello\n", kHello},
      {"\xff\xfe-bad", "\xff\xfe-bad", "c\n", kC}};
  if (target().windows()) names = {{longest, longest, "hello\n", kHello}};
  dir("d");
  std::string listing = "d\n", operands;
  std::vector<std::string> args;
  for (const auto& [name, shown, content, digest] : names) {
    file("d/" + name, content);
    listing += shown + ":" + digest + "\n";
    if (name.find('\\') == std::string::npos) {
      args.push_back("d/" + name);
      operands += shown.starts_with('\\') ? "\\" + digest + "  d/" + shown.substr(1) + "\n"
                                          : digest + "  d/" + name + "\n";
    }
  }
  EXPECT_EQ(run({"-r", "d"}), (Outcome{listing, "", 0}));
  if (args.size() == 1) operands = operands.substr(0, 32) + "\n";  // one operand: the bare form
  EXPECT_EQ(run(args), (Outcome{operands, "", 0}));
  // A name the system rejects as too long is an operand's text, not an error;
  // in directory mode it is not a directory.
  EXPECT_EQ(run({tooLong}), (Outcome{textDigest(tooLong) + "\n", "", 0}));
  const std::string pastPathMax = "d/" + std::string(5000, 'x');
  EXPECT_EQ(run({pastPathMax}), (Outcome{textDigest(pastPathMax) + "\n", "", 0}));
  EXPECT_EQ(run({"-r", tooLong, "d/" + longest}),
            (Outcome{"",
                     "hashwick: " + tooLong + ": not a directory\nhashwick: d/" + longest +
                         ": not a directory\n",
                     1}));
}

// A file removed after its directory was read, made deterministic: the walk
// first reads a FIFO whose writer only removes the next entry once the
// command has the FIFO open, then lets it finish.
TEST_F(Faults, FileRemovedAfterTheDirectoryWasRead) {
  dir("d");
  file("d/b", "b\n");
  file("d/c", "c\n");
  dir("e");
  link("z", "e/b");  // the entry stays; what it leads to goes
  file("e/z", "c\n");

  // (Wine hides a link whose target is gone, so there the status fails.)
  const std::string gone = ": " + target().reason().notFound + "\n";
  const std::pair<std::string, Outcome> cases[] = {
      {"d", {"d\na:" + std::string(kHello) + "\n", "hashwick: Lstat " + native("d/b") + gone, 1}},
      {"e",
       {"e\na:" + std::string(kHello) + "\n",
        (target().windows() ? "hashwick: Lstat " : "hashwick: b: open ") + native("e/b") + gone,
        1}},
  };
  for (const auto& [root, expected] : cases) {
    const std::string removed = at(root == "d" ? "d/b" : "e/z");
    const Finished f =
        runHeldOnFifo({"-r", root}, root + "/a", [&](pid_t) { ::unlink(removed.c_str()); });
    EXPECT_EQ(f.outcome, expected) << root;
  }
}

// Small files of a directory, changed after it was listed: whatever a file
// turns out to be by the time it is read, among the small files hashed
// together in the lanes, first, in the middle or last of them (gone, a
// directory, a link, a socket that cannot be opened), the listing is the
// one reading each file on its own gives, and nothing after an error is
// written. The walk is held on the FIFO "a" while the tree changes.
TEST_F(Faults, FilesOfABatchChangedOrFailing) {
  SKIP_UNDER_WINE("Wine does not hold off changes made from outside it");
  constexpr int kFiles = 30;
  auto name = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "f%02d", i);
    return std::string(text);
  };
  auto content = [&](int i) { return name(i) + " of the batch\n"; };
  // Each file is removed, and `make` puts what it becomes in its place.
  const struct Case {
    const char* what;
    std::function<void(const std::string& rel)> make;
    // The file's line, or "" where the listing ends at it with `error`.
    std::function<std::string(int i)> line;
    std::string error;
  } cases[] = {
      {"removed", [](const std::string&) {}, [](int) { return std::string(); },
       "Lstat t/%s: No such file or directory"},
      {"a socket", [&](const std::string& rel) { socketFile(rel); },
       [](int) { return std::string(); }, "%s: open t/%s: No such device or address"},
      {"a directory",
       [&](const std::string& rel) {
         dir(rel);
         file(rel + "/inner", "inner\n");
       },
       [&](int i) { return name(i) + "/inner:" + textDigest("inner\n") + "\n"; }, ""},
      {"an empty directory", [&](const std::string& rel) { dir(rel); },
       [](int) { return std::string(); }, ""},
      {"a link to a file", [&](const std::string& rel) { link("f00", rel); },
       [&](int i) { return name(i) + ":" + textDigest(content(0)) + "\n"; }, ""},
      {"longer than a chunk", [&](const std::string& rel) { file(rel, std::string(40000, 'l')); },
       [&](int i) { return name(i) + ":" + textDigest(std::string(40000, 'l')) + "\n"; }, ""},
  };
  for (const Case& c : cases) {
    for (int k : {1, 2, 3, 5, 10, 11, 15, 26}) {
      SCOPED_TRACE(testing::Message() << name(k) << " " << c.what);
      dir("t");
      for (int i = 0; i < kFiles; ++i) file("t/" + name(i), content(i));
      const Finished f = runHeldOnFifo({"-r", "t"}, "t/a", [&](pid_t) {
        ::unlink(at("t/" + name(k)).c_str());
        c.make("t/" + name(k));
      });
      std::string out = "t\na:" + std::string(kHello) + "\n", err;
      for (int i = 0; i < kFiles; ++i) {
        if (i != k) {
          out += name(i) + ":" + textDigest(content(i)) + "\n";
          continue;
        }
        out += c.line(i);
        if (c.error.empty()) continue;
        char text[128];
        std::snprintf(text, sizeof text, c.error.c_str(), name(i).c_str(), name(i).c_str());
        err = "hashwick: " + std::string(text) + "\n";
        break;
      }
      EXPECT_EQ(f.outcome, (Outcome{out, err, err.empty() ? 0 : 1}));
      removeTree(at("t"));
    }
  }
}

// The tree changed while the walk is held on the FIFO "p" in it: a
// directory swapped for a link to one outside the tree after its parent
// was listed, a file and a directory swapped for each other, and the
// directory the walk is in, or one above it, moved away. The walk visits
// a changed entry as what it is now, never lists a file outside the tree
// under a name inside it, and stops where it cannot know its way back.
TEST_F(Faults, TreeChangedDuringTheWalk) {
  SKIP_UNDER_WINE(
      "Wine takes a symbolic link to a directory for the directory itself, and does not hold off "
      "changes made from outside it");
  const std::string hello = std::string(kHello) + "\n",
                    moved = ": directory moved during the walk\n";
  const struct Case {
    const char* what;
    std::vector<std::string> dirs, files;  // made in that order; "p" the FIFO
    void (*change)(const std::string& root);
    Outcome expected;  // "@" stands for the root
  } cases[] = {
      {"a directory swapped for a link to one outside",
       {"t", "t/q", "out"},
       {"t/p", "t/q/x", "out/secret"},
       [](const std::string& top) {
         ::rename((top + "/t/q").c_str(), (top + "/old").c_str());
         EXPECT_EQ(::symlink("../out", (top + "/t/q").c_str()), 0);
       },
       {"@\np:" + hello, "hashwick: q: read @/q: Is a directory\n", 1}},
      {"a file swapped for a directory",
       {"t", "new"},
       {"t/p", "t/q", "new/x"},
       [](const std::string& top) {
         ::unlink((top + "/t/q").c_str());
         ::rename((top + "/new").c_str(), (top + "/t/q").c_str());
       },
       {"@\np:" + hello + "q/x:" + kA + "\n", "", 0}},
      {"a directory swapped for a file",
       {"t", "t/q"},
       {"t/p", "t/q/x", "file"},
       [](const std::string& top) {
         ::unlink((top + "/t/q/x").c_str());
         ::rmdir((top + "/t/q").c_str());
         ::rename((top + "/file").c_str(), (top + "/t/q").c_str());
       },
       {"@\np:" + hello + "q:" + kA + "\n", "", 0}},
      // The walk finishes the directory it is in, the one it listed, and
      // stops when it climbs back.
      {"the directory the walk is in moved out of the tree",
       {"t", "t/d", "out"},
       {"t/d/p", "t/d/q", "t/z"},
       [](const std::string& top) { ::rename((top + "/t/d").c_str(), (top + "/out/d").c_str()); },
       {"@\nd/p:" + hello + "d/q:" + kA + "\n", "hashwick: chdir @/d/.." + moved, 1}},
      {"a directory above it swapped for a link",
       {"t", "t/d", "t/d/e", "out"},
       {"t/d/e/p", "t/d/z", "t/z", "out/secret"},
       [](const std::string& top) {
         ::rename((top + "/t/d").c_str(), (top + "/old").c_str());
         EXPECT_EQ(::symlink("../out", (top + "/t/d").c_str()), 0);
       },
       {"@\nd/e/p:" + hello + "d/z:" + kA + "\n", "hashwick: chdir @/d/.." + moved, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = "c" + std::to_string(&c - cases);
    dir(top);
    for (const std::string& d : c.dirs) dir(top + "/" + d);
    std::string fifoRel;
    for (const std::string& f : c.files) {
      if (f.ends_with("/p"))
        fifoRel = top + "/" + f;
      else
        file(top + "/" + f, f.ends_with("secret") ? "secret\n" : "a\n");
    }
    const Finished f =
        runHeldOnFifo({"-r", top + "/t"}, fifoRel, [&](pid_t) { c.change(at(top)); });
    // "@" in the expected texts stands for the root.
    Outcome expected = c.expected;
    for (std::string* text : {&expected.out, &expected.err})
      for (std::size_t at; (at = text->find('@')) != std::string::npos;)
        text->replace(at, 1, top + "/t");
    EXPECT_EQ(f.outcome, expected);
  }
}

// Roots spelled in more than the system takes in one path (4 KiB), whose
// clean entry paths are short, and a tree whose entry paths are longer
// than that: each is listed whole, with the root printed as given, and an
// entry's error names its whole path.
TEST_F(Faults, PathsLongerThanTheSystemTakes) {
  dir("t");
  dir("t/sub");
  file("t/sub/f", "a\n");
  const std::string line = native("sub/f:") + kA + "\n";
  std::string dots;
  for (int i = 0; i < 2100; ++i) dots += "./";
  std::string ups = "t/sub";
  for (int i = 0; i < 1400; ++i) ups += "/../sub";
  for (const std::string& root :
       {dots + "t", "t" + std::string(5000, '/'), dir_ + "/" + dots + "t/", ups + "/.."})
    EXPECT_EQ(run({"-r", root}), (Outcome{root + "\n" + line, "", 0})) << root.size();

  // Wine takes a Windows path to one host path, which the host's 4 KiB
  // limit bounds; Windows itself reaches 32,767 characters.
  if (target().windows()) return;

  // An operand longer than the system takes, followed by another: a file
  // still, taken in the same batch.
  const std::string longFile = dir_ + "/" + dots + "t/sub/f";
  EXPECT_EQ(
      run({longFile, "abc"}),
      (Outcome{named(kA, longFile) + named("900150983cd24fb0d6963f7d28e17f72", "abc"), "", 0}));

  // 250 levels of 20-character names: 5,250 bytes of path to the bottom.
  const NestedTree tree = nestedTree(
      at("deep"), {.depth = 250, .name = std::string(20, 'n'), .content = "b\n", .filesAt = {250}});
  ASSERT_GE(tree.bottom, 0);
  const std::string below = native(tree.below);
  EXPECT_EQ(run({"-r", "deep"}), (Outcome{"deep\n" + below + "f:" + kB + "\n", "", 0}));
  // An entry that cannot be opened at the bottom is named by its whole path.
  ASSERT_EQ(::symlinkat("missing", tree.bottom, "g"), 0);
  EXPECT_EQ(run({"-r", "deep"}), (Outcome{"deep\n" + below + "f:" + kB + "\n",
                                          "hashwick: " + below + "g: open " + native("deep/") +
                                              below + "g: No such file or directory\n",
                                          1}));
  // Paths longer than the harness's removal takes.
  ASSERT_EQ(std::system(("rm -rf '" + at("deep") + "'").c_str()), 0);
}

// 10,000 nested directories under a 256 KiB stack: the walk keeps its own
// stack, on the heap.
TEST_F(Faults, TenThousandDirectoriesDeepUnderASmallStack) {
  SKIP_UNDER_WINE("Wine resolves each of the 10,000 levels of every path anew: minutes of work");
  constexpr int kDepth = 10000;
  const NestedTree tree = nestedTree(at("t"), {.depth = kDepth, .filesAt = {kDepth}});

  // The limit holds for the command, which the harness starts by fork.
  // (Not through a launcher: the emulator's own stack is not the
  // command's.)
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &saved), 0);
  struct rlimit small = saved;
  if (launcher() == nullptr) small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_STACK, &small), 0);
  Child child = start({"-r", "t"}, RunOptions{.limit = std::chrono::seconds(120)});
  ASSERT_EQ(::setrlimit(RLIMIT_STACK, &saved), 0);
  const Finished done = wait(child);
  EXPECT_EQ(done.signal, 0);
  EXPECT_EQ(done.outcome, (Outcome{"t\n" + tree.below + "f:" + kA + "\n", "", 0}));
  // Paths longer than the harness's removal takes.
  ASSERT_EQ(std::system(("rm -rf '" + at("t") + "'").c_str()), 0);
}

// The same race left to chance: files disappear while the walk runs. Every
// listed digest is right, and an error is a clean line and status 1.
TEST_F(Faults, FilesRemovedDuringTheWalk) {
  constexpr int kFiles = 300;
  auto name = [](int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "f%03d", i);
    return std::string(buf);
  };
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    dir("r");
    for (int i = 0; i < kFiles; ++i) file("r/" + name(i), "a\n");
    std::vector<int> order(kFiles);
    for (int i = 0; i < kFiles; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    Child child = start({"-r", "r"}, RunOptions{});
    std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
    for (int i : order) ::unlink(at("r/" + name(i)).c_str());
    const Outcome o = wait(child).outcome;
    ASSERT_EQ(::rmdir(at("r").c_str()), 0);

    ASSERT_EQ(o.out.substr(0, 2), "r\n") << o;
    std::string last;  // listed names come in increasing order
    std::size_t pos = 2;
    while (pos < o.out.size()) {
      const std::size_t end = o.out.find('\n', pos);
      ASSERT_NE(end, std::string::npos) << o;
      const std::string line = o.out.substr(pos, end - pos);
      ASSERT_EQ(line.size(), 4 + 1 + 32) << o;
      EXPECT_EQ(line.substr(5), kA) << o;
      EXPECT_GT(line.substr(0, 4), last) << o;
      last = line.substr(0, 4);
      pos = end + 1;
    }
    if (o.status == 0) {
      EXPECT_EQ(o.err, "") << o;
      continue;
    }
    ASSERT_EQ(o.status, 1) << o;
    // "hashwick: Lstat r/fNNN: ..." or "hashwick: fNNN: open r/fNNN: ...".
    const std::string lstat = "hashwick: Lstat " + native("r/");
    const std::string tail = ": " + target().reason().notFound + "\n";
    const bool byLstat = o.err.starts_with(lstat);
    const std::string failed = o.err.substr(byLstat ? lstat.size() : 10, 4);
    ASSERT_TRUE(failed.size() == 4 && failed[0] == 'f' &&
                std::all_of(failed.begin() + 1, failed.end(), ::isdigit))
        << o;
    EXPECT_EQ(o.err, byLstat ? lstat + failed + tail
                             : "hashwick: " + failed + ": open " + native("r/") + failed + tail);
    EXPECT_GT(failed, last) << o;
  }
}

// A file that changes while it is streamed gives an error, never a digest:
// truncated below the read position, grown, or rewritten in place, as an
// operand and in a tree. The command is stopped in the middle of the file
// (past its first chunk, from where a tree's file is watched), the file
// changed, and the command let go on.
TEST_F(Faults, FileChangedWhileRead) {
  constexpr off_t kMiB = 1 << 20, kSize = 256 * kMiB;
  enum class Change { Truncated, Grown, Rewritten };
  dir("t");
  for (bool tree : {false, true}) {
    for (Change change : {Change::Truncated, Change::Grown, Change::Rewritten}) {
      SCOPED_TRACE(testing::Message()
                   << (tree ? "tree, " : "operand, ") << static_cast<int>(change));
      const std::string rel = tree ? "t/z" : "z", path = at(rel);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, kSize), 0);
      Child child = start(
          tree ? std::vector<std::string>{"-r", "t"} : std::vector<std::string>{"z"}, RunOptions{});
      const int commandFd = waitUntilOpened(child.pid, path);
      ASSERT_GE(commandFd, 0);
      while (readPosition(child.pid, commandFd) <= 2 * 32768)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child.pid, &status, WUNTRACED), child.pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      ASSERT_LT(readPosition(child.pid, commandFd), kSize) << "read to the end before it stopped";
      switch (change) {
        case Change::Truncated:
          ASSERT_EQ(::ftruncate(fd, kMiB), 0);
          break;
        case Change::Grown:
          ASSERT_EQ(::pwrite(fd, "x", 1, kSize), 1);
          break;
        case Change::Rewritten:
          ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
          break;
      }
      ::close(fd);
      ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
      EXPECT_EQ(
          wait(child).outcome,
          (Outcome{tree ? "t\n" : "",
                   "hashwick: z: read " + native(rel) + ": file changed as it was read\n", 1}));
      ::unlink(path.c_str());
    }
  }
}

// Memory that runs out fails the operand it ran out on, with one error line
// after the lines already written, and the next operand is tried. The
// command is held on a FIFO until its limit is set just above what it uses
// then: a 200,000-entry directory needs far more than 2 MiB, and a text
// operand of 128 KiB cannot be a path, whose error names it in full. The
// error line itself names the operand without a copy of it.
TEST_F(Faults, OutOfMemoryFailsOneOperand) {
  SKIP_UNDER_WINE(
      "Wine's own allocations fail first under the limit, inside system calls, with the system's "
      "reason");
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator ends the process when memory runs out";
  if (launcher() != nullptr) GTEST_SKIP() << "the limits would bound the emulator";
  dir("a");
  dir("w");
  manyFiles("w", 200000, [](int i) { return std::to_string(i); });
  dir("b");
  file("b/x", "a\n");
  // The longest single argument; with a line break, its line must be
  // escaped, which takes memory of its size.
  const std::string big = std::string(64 * 1024, 'y') + '\n' + std::string(64 * 1024 - 2, 'y');
  struct Case {
    std::vector<std::string> args;
    std::vector<MemoryLimit> limits;  // each a run of its own
    long spareKiB;
    Outcome expected;
  };
  const Case cases[] = {
      {{"-r", "a", "w", "b"},
       {kDataLimit, kAddressSpaceLimit},
       2048,
       {"a\nf:" + std::string(kHello) + "\nw\nb\nx:" + kA + "\n", "hashwick: w: out of memory\n",
        1}},
      {{"a/f", big, "abc"},
       {kDataLimit},
       64,
       {named(kHello, "a/f") + named("900150983cd24fb0d6963f7d28e17f72", "abc"),
        "hashwick: " + big + ": out of memory\n", 1}},
  };
  for (const Case& c : cases) {
    for (const MemoryLimit& l : c.limits) {
      SCOPED_TRACE(testing::Message() << c.args[0] << ", " << l.field);
      ::unlink(at("a/f").c_str());
      const Finished f = runHeldOnFifo(c.args, "a/f", [&](pid_t pid) {
        const long used = statusKiB(pid, l.field);
        ASSERT_GT(used, 0);
        limit(pid, l.resource, static_cast<rlim_t>(used + c.spareKiB) * 1024);
      });
      EXPECT_EQ(f.signal, 0);
      EXPECT_TRUE(f.outcome == c.expected) << f.outcome.out << f.outcome.err.substr(0, 200);
    }
  }
}

// Memory that runs out among operands taken in batches (texts, small files
// in the engine's lanes, longer files waiting for others like them) fails
// only the operand at hand, and the run goes on: at each limit a little
// above what the command uses, every operand has its line or its own error
// line, in order, and the status says whether any failed. The command is
// held on a FIFO, its first operand or one after 5,000 texts, till its
// limit is set; then come 600 files, half of them longer than a chunk,
// texts up to 127 KiB (whose lines, escaped where they hold a line break,
// take memory of their size) and 5,000 more texts. Standard output and
// standard error are one pipe, so that what comes out is in the order it
// was written.
TEST_F(Faults, OutOfMemoryAmongBatchedOperandsFailsOnlyThem) {
  SKIP_UNDER_WINE("Wine's own allocations fail first under the limit");
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator ends the process when memory runs out";
  if (launcher() != nullptr) GTEST_SKIP() << "the limits would bound the emulator";
  constexpr int kTexts = 5000;
  // Operands and their lines: the texts before the FIFO, the FIFO, the rest.
  std::vector<std::string> args, lines;
  auto add = [&](const std::string& operand, const std::string& digest) {
    args.push_back(operand);
    if (operand.find('\n') == std::string::npos) {
      lines.push_back(named(digest, operand));
      return;
    }
    std::string line = "\\" + digest + "  ";
    for (const char c : operand) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    lines.push_back(line + "\n");
  };
  auto text = [&](const std::string& operand) { add(operand, textDigest(operand)); };
  auto numbered = [&](int i) { text(std::string("t").append(std::to_string(i))); };
  for (int i = 0; i < kTexts; ++i) numbered(i);
  add("p", kHello);
  dir("f");
  for (int i = 0; i < 600; ++i) {
    const std::string name = "f/" + std::to_string(i);
    const std::string data(i % 2 == 0 ? hashwick::kChunkSize + 1 + i : 100 + i, char('a' + i % 26));
    file(name, data);
    add(name, textDigest(data));
    if (i % 120 == 61) {
      const std::string big(std::min(std::size_t{1024} << (i / 120 * 2), std::size_t{127 * 1024}),
                            'y');
      text(big);
      text(big.substr(0, big.size() / 2) + '\n' + big.substr(big.size() / 2 + 1));
    }
  }
  for (int i = kTexts; i < 2 * kTexts; ++i) numbered(i);

  for (const int before : {0, kTexts}) {
    const std::vector<std::string> runArgs(args.begin() + kTexts - before, args.end());
    const std::vector<std::string> runLines(lines.begin() + kTexts - before, lines.end());
    for (const auto& [resource, field] : {kDataLimit, kAddressSpaceLimit}) {
      for (long spareKiB : {0, 64, 256, 4096}) {
        SCOPED_TRACE(testing::Message() << before << " texts before the FIFO, " << field << " + "
                                        << spareKiB << " KiB");
        ::unlink(at("p").c_str());
        fifo("p");
        const int writer = ::open(at("p").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        Child child = start(
            runArgs,
            RunOptions{
                .out = Sink::Inherit, .err = Sink::Inherit, .outFd = fds[1], .errFd = fds[1]});
        ::close(fds[1]);
        auto output = std::async(std::launch::async, [fd = fds[0]] {
          std::string got;
          char buffer[65536];
          for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
          ::close(fd);
          return got;
        });
        EXPECT_GE(waitUntilOpened(child.pid, at("p")), 0);
        const long used = statusKiB(child.pid, field);
        EXPECT_GT(used, 0);
        limit(child.pid, resource, static_cast<rlim_t>(used + spareKiB) * 1024);
        EXPECT_EQ(::write(writer, "hello\n", 6), 6);
        ::close(writer);
        const Finished f = wait(child);
        const std::string got = output.get();
        EXPECT_EQ(f.signal, 0);
        // Each operand's line, or its own error line, in turn.
        std::size_t pos = 0;
        bool failed = false;
        for (std::size_t i = 0; i < runArgs.size(); ++i) {
          const std::string error = "hashwick: " + runArgs[i] + ": out of memory\n";
          if (got.compare(pos, runLines[i].size(), runLines[i]) == 0) {
            pos += runLines[i].size();
          } else if (got.compare(pos, error.size(), error) == 0) {
            pos += error.size();
            failed = true;
          } else {
            ADD_FAILURE() << "operand " << i << " (" << runArgs[i].substr(0, 20) << "): expected "
                          << runLines[i].substr(0, 60) << "\ngot " << got.substr(pos, 200);
            break;
          }
        }
        EXPECT_EQ(pos, got.size()) << got.substr(pos, 200);
        EXPECT_EQ(f.outcome.status, failed ? 1 : 0);
        // With room for the longest line and the side-by-side reads, none fails.
        if (spareKiB == 4096) {
          EXPECT_FALSE(failed);
        }
      }
    }
  }
}

// Memory for reading files side by side that cannot be had: each is read
// on its own, and the listing is the one that gives. The command is held
// on a FIFO, the first entry, until its data limit is set a little above
// what it uses then, far below what the side-by-side buffers take.
TEST_F(Faults, NoMemoryForSideBySideReadsEachAlone) {
  if (const std::string why = whyNoMemoryLimit(); !why.empty()) GTEST_SKIP() << why;
  dir("t");
  std::string listing = "t\na:" + std::string(kHello) + "\n";
  for (const char* name : {"b", "c", "d"}) {
    const std::string data(3 * hashwick::kChunkSize + 5, name[0]);
    file(std::string("t/") + name, data);
    listing += std::string(name) + ":" + textDigest(data) + "\n";
  }
  file("t/e", "a\n");
  listing += "e:" + std::string(kA) + "\n";
  const Finished f = runUnderDataLimit({"-r", "t"}, "t/a", 256);
  EXPECT_EQ(f.signal, 0);
  EXPECT_EQ(f.outcome, (Outcome{listing, "", 0}));
}

// Memory for the lanes that hash a tree's small files side by side that
// cannot be had: each is hashed as it comes, and the listing is the one
// the lanes give. The command is held on a FIFO in the first tree, whose
// walk has its lanes, while its data limit is set below what it uses then:
// once they are freed, the second tree's walk has room for one buffer, not
// for the lanes.
TEST_F(Faults, NoMemoryForTheLanesHashesEachFileAsItComes) {
  if (const std::string why = whyNoMemoryLimit(); !why.empty()) GTEST_SKIP() << why;
  dir("t1");
  dir("t2");
  std::string listing = "t1\na:" + std::string(kHello) + "\nt2\n";
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i), data = name + "\n";
    file("t2/" + name, data);
    listing += name + ":" + textDigest(data) + "\n";
  }
  const Finished f = runUnderDataLimit({"-r", "t1", "t2"}, "t1/a", -64);
  EXPECT_EQ(f.signal, 0);
  EXPECT_EQ(f.outcome, (Outcome{listing, "", 0}));
}

// Too little memory for what the ring needs is no reason to list less than
// the plain calls do: a tree of six small files under limits of address
// space and of data near what the command needs at all. Wherever the run
// with io_uring refused lists the tree, the run with the ring lists it the
// same. The limits: those under which the ring once ran out of memory
// ("hashwick: t: out of memory") where the plain calls did not, and the
// least of each at which the refused run lists the tree, as this build's
// footprint makes it.
TEST_F(Faults, TooLittleMemoryForTheRingListsAsRefused) {
  if (const std::string why = whyNoMemoryLimit(); !why.empty()) GTEST_SKIP() << why;
  if (!kBuiltWithRing)
    GTEST_SKIP() << "built without io_uring (no liburing-dev): nothing to compare";
  if (machineRefusesRing()) GTEST_SKIP() << "this machine refuses io_uring: no run has the ring";
  if (ringRefused())
    GTEST_SKIP() << "this pass refuses io_uring to every run; the pass with it compares the two";
  dir("t");
  std::string listing = "t\n";
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "f" + std::to_string(i), content = "file " + std::to_string(i) + "\n";
    file("t/" + name, content);
    listing += name + ":" + textDigest(content) + "\n";
  }
  const std::vector<std::string> args = {"-r", "t"};
  auto runUnder = [&](int resource, rlim_t kib, bool refused) {
    return runWith(args, RunOptions{.limits = {{resource, kib * 1024}}, .refuseRing = refused})
        .outcome;
  };
  // The least limit, to 64 KiB, at which the refused run lists the tree.
  auto least = [&](int resource) {
    rlim_t fails = 0, lists = 64 * 1024;
    EXPECT_EQ(runUnder(resource, lists, true).status, 0) << "not even under 64 MiB";
    while (lists - fails > 64) {
      const rlim_t mid = (fails + lists) / 2;
      (runUnder(resource, mid, true).status == 0 ? lists : fails) = mid;
    }
    return lists;
  };
  const std::pair<int, rlim_t> limits[] = {
      {RLIMIT_AS, 3000},
      {RLIMIT_AS, 3250},
      {RLIMIT_DATA, 1750},
      {RLIMIT_DATA, 2000},
      {RLIMIT_AS, least(RLIMIT_AS)},
      {RLIMIT_DATA, least(RLIMIT_DATA)},
  };
  for (const auto& [resource, kib] : limits) {
    SCOPED_TRACE(testing::Message()
                 << (resource == RLIMIT_AS ? "address space " : "data ") << kib << " KiB");
    const Outcome refused = runUnder(resource, kib, true);
    if (refused.status != 0) continue;  // too little for the plain calls too
    EXPECT_EQ(refused, (Outcome{listing, "", 0}));
    EXPECT_EQ(runUnder(resource, kib, false), refused);
  }
}

// Lines go out as operands come, not at the end: the first reaches the pipe
// before the last operand is looked up, with only texts and behind a file
// longer than a chunk (waiting for others like it to be read side by side).
TEST_F(Faults, FirstLineOutBeforeTheLastOperandIsLookedUp) {
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  file("big", std::string(40000, 'x'));
  const std::string trace = at("trace");
  // Standard output a pipe, as lines are held only for a stream.
  const std::string wrapper = at("piped.sh");
  file("piped.sh", "#!/bin/sh\nstrace -f -qq -o '" + trace +
                       "' -e trace=write,writev,newfstatat,statx,stat \"$@\" | cat\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  for (const bool behindLong : {false, true}) {
    SCOPED_TRACE(behindLong ? "behind a long file" : "texts only");
    // Whole batches: the last operand is looked up in a batch.
    std::vector<std::string> args;
    if (behindLong) args.push_back("big");
    while (args.size() < 20000) args.push_back("t" + std::to_string(args.size()));
    const Finished f = runWith(args, RunOptions{.tracer = wrapper});
    EXPECT_EQ(f.outcome.status, 0);
    EXPECT_EQ(f.outcome.err, "");
    const std::string calls = slurp(trace);
    const std::size_t firstWrite = std::min(calls.find("write(1, "), calls.find("writev(1, "));
    const std::size_t lastLookUp = calls.find("\"" + args.back() + "\"");
    ASSERT_NE(lastLookUp, std::string::npos);
    EXPECT_LT(firstWrite, lastLookUp);
  }
}

// A line waits for no more than the operands of its batch after it, to a
// pipe, with short texts and with texts of 4,000 bytes: when an operand is
// looked up, only the lines of its batch before it wait to be written, and
// each line is a write of its own.
TEST_F(Faults, LinesWaitForNoMoreThanTheirBatch) {
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  if (hashwick::kBatchFiles < 2)
    GTEST_SKIP() << "built to read one operand at a time (HASHWICK_BATCH_FILES=1): each line goes "
                    "out before the next operand is read";
  const std::string trace = at("trace");
  // Standard output a pipe, as lines are held only for a stream.
  const std::string wrapper = at("piped.sh");
  file("piped.sh", "#!/bin/sh\nstrace -f -qq -o '" + trace +
                       "' -e trace=write,writev,newfstatat,statx,stat \"$@\" | cat\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  for (const std::size_t padding : {std::size_t{0}, std::size_t{4000}}) {
    SCOPED_TRACE(testing::Message() << padding << " bytes of padding");
    // Operand i is "t<i>.", then the padding.
    std::vector<std::string> args;
    std::string expected;
    while (args.size() < (padding == 0 ? 1000 : 200)) {
      args.push_back(std::string("t").append(std::to_string(args.size())) + "." +
                     std::string(padding, 'x'));
      expected += named(textDigest(args.back()), args.back());
    }
    const Finished f = runWith(args, RunOptions{.tracer = wrapper});
    EXPECT_EQ(f.outcome, (Outcome{expected, "", 0}));
    // Each line is a write of its own.
    std::istringstream calls(slurp(trace));
    std::size_t written = 0, mostWaiting = 0;
    for (std::string call; std::getline(calls, call);) {
      if (call.find(" write(1, ") != std::string::npos ||
          call.find(" writev(1, ") != std::string::npos) {
        ++written;
      } else if (const std::size_t name = call.find("\"t"); name != std::string::npos) {
        const std::size_t operand = std::strtoul(call.c_str() + name + 2, nullptr, 10);
        mostWaiting = std::max(mostWaiting, operand - std::min(operand, written));
      }
    }
    EXPECT_EQ(written, args.size());
    EXPECT_LE(mostWaiting, hashwick::kBatchFiles);
  }
}

// A file-size limit on the file that standard output writes to is a failed
// write: the output stops at the limit and the run ends with the write
// error, never killed by the signal. The command is held on a FIFO until
// the limit is set. For operands, the limit falls on a line's end and
// within a line. In a tree, where the lines that wait to go out with the
// next file's calls fail as a plain write would, the command is held on
// the FIFO t/p once the lines before it are out; the limit falls where
// they end (the next write fails whole) and within the next line (it falls
// short). The limit holds for standard error too: it is never below the
// error line.
TEST_F(Faults, FileSizeLimitIsAWriteError) {
  SKIP_UNDER_WINE(
      "the file-size limit and its signal are POSIX; Wine holds the FIFO through its own server");
  dir("t");
  for (const char* name : {"t/a", "t/b", "t/q", "t/r"}) file(name, "a\n");
  std::string listing = "t\n";
  for (const char* name : {"a", "b", "p", "q", "r"})
    listing += std::string(name) + ":" + (name[0] == 'p' ? kHello : kA) + "\n";
  const struct {
    std::vector<std::string> args;
    std::string fifo;            // the FIFO the command is held on
    std::string lines;           // its whole output without a limit
    std::vector<rlim_t> limits;  // the sizes the output file is limited to
  } cases[] = {
      {{"p", "nope", "d"},
       "p",
       named(kHello, "p") + named(kTextNope, "nope") + named(kTextD, "d"),
       {75, 100}},
      {{"-r", "t"}, "t/p", listing, {72, 85}},
  };
  for (const auto& c : cases) {
    for (rlim_t size : c.limits) {
      SCOPED_TRACE(testing::Message() << c.args[0] << ", " << size);
      ::unlink(at(c.fifo).c_str());
      const Finished f =
          runHeldOnFifo(c.args, c.fifo, [&](pid_t pid) { limit(pid, RLIMIT_FSIZE, size); });
      EXPECT_EQ(f.signal, 0);
      EXPECT_EQ(f.outcome,
                (Outcome{c.lines.substr(0, size), "hashwick: write error: File too large\n", 1}));
    }
  }
}

// The listing written into the tree it lists (hashwick -r t > t/sums): the
// file holds every line before its own when it is read, as walk order
// gives, also under another name (a hard link) met earlier. A large file
// among them is streamed, a small one waits for its digest.
TEST_F(Faults, ListingWrittenIntoItsOwnTree) {
  SKIP_UNDER_WINE("Windows gives no inode number for the listing to know its own output file by");
  const std::string large(100000, 'l');
  // With twenty small files before it, it comes in a run of small files
  // that the walk reads in batches: the batch ends before it.
  for (auto [hardLink, small] : {std::pair{false, 0}, {true, 0}, {false, 20}}) {
    SCOPED_TRACE(testing::Message() << (hardLink ? "and a hard link" : "one name") << ", " << small
                                    << " small files before it");
    dir("t");
    file("t/a", "a\n");
    file("t/big", large);
    file("t/c", "c\n");
    std::string smallLines;
    for (int i = 0; i < small; ++i) {
      const std::string name = "m" + std::to_string(10 + i);
      file("t/" + name, name + "\n");
      smallLines += name + ":" + textDigest(name + "\n") + "\n";
    }
    file("t/z", "e\n");
    const int out = ::open(at("t/sums").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    if (hardLink) {
      dir("t/b");
      ASSERT_EQ(::link(at("t/sums").c_str(), at("t/b/link").c_str()), 0);
    }
    const Finished f = runWith({"-r", "t"}, RunOptions{.out = Sink::Inherit, .outFd = out});
    ::close(out);
    std::string expected = "t\na:" + std::string(kA) + "\n";
    if (hardLink) expected += "b/link:" + textDigest(expected) + "\n";
    expected += "big:" + textDigest(large) + "\nc:" + kC + "\n" + smallLines;
    expected += "sums:" + textDigest(expected) + "\nz:" + kE + "\n";
    EXPECT_EQ(f.outcome, (Outcome{"", "", 0}));
    EXPECT_EQ(slurp(at("t/sums")), expected);
    removeTree(at("t"));
  }
}

// A regular file under a write lease is waited for, in a tree as for an
// operand: the open breaks the lease, which the test gives up only once it
// is told (SIGIO), and the command then reads the file.
TEST_F(Faults, RegularFileUnderALease) {
  SKIP_UNDER_WINE("leases are Linux");
  dir("t");
  file("t/f", "hello\n");
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{"t/f"}, {std::string(kHello) + "\n", "", 0}},
      {{"-r", "t"}, {"t\nf:" + std::string(kHello) + "\n", "", 0}},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args[0]);
    std::optional<Child> child;
    leaseUntilBroken("t/f", [&] { child.emplace(start(args, RunOptions{})); });
    EXPECT_EQ(wait(*child).outcome, expected);
  }
}

// A FIFO put in a regular file's place after the command took it for one
// and before its open: in a tree once its directory was listed, as an
// operand once its status was queried (the command stopped by strace right
// after that call). It was small, or longer than a chunk and to be read side
// by side with the next file. The FIFO holds 50,000 bytes, more than a
// chunk, and its writer closes once the command has taken some: a plain
// read of it, from the descriptor that opened it, gives them all, and its
// end. So its line is their digest: never that of a part, and the command
// never waits for another writer.
TEST_F(Faults, FifoPutInAFilesPlace) {
  SKIP_UNDER_WINE("Wine has no counterpart of a FIFO");
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  std::string data(50000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 3);
  const std::string fifoDigest = textDigest(data), longer(100000, 'l');
  const std::string trace = at("trace");
  // The command stops once t/p's status was queried; in a tree, once the
  // listing of t is in (its last getdents64, which gives nothing more).
  // Which call that is, an untouched run tells.
  auto stopAfter = [&](const std::vector<std::string>& args, const std::string& calls,
                       const std::string& text) {
    const std::string untouched = straced("-o '" + trace + "' " + calls);
    EXPECT_EQ(runWith(args, RunOptions{.tracer = untouched}).outcome.status, 0);
    const int nth = callHolding(slurp(trace), text);
    EXPECT_GT(nth, 0) << slurp(trace);
    const std::string call = calls.substr(calls.find("trace=") + 6);
    return calls + " -e inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(nth);
  };
  for (const std::string& before : {std::string("small\n"), longer}) {
    const std::string size = before.size() > hashwick::kChunkSize ? "longer" : "small";
    const struct {
      std::vector<std::string> args;
      std::string expected;
    } cases[] = {
        {{"-r", "t"},
         "t\na:" + std::string(kA) + "\np:" + fifoDigest + "\nq:" + textDigest(longer) +
             "\nz:" + kE + "\n"},
        {{"t/a", "t/p", "t/q", "t/z"},
         named(kA, "t/a") + named(fifoDigest, "t/p") + named(textDigest(longer), "t/q") +
             named(kE, "t/z")},
        {{"t/p"}, fifoDigest + "\n"},
    };
    for (const auto& [args, expected] : cases) {
      SCOPED_TRACE(testing::Message() << args[0] << ", " << size);
      removeTree(at("t"));
      dir("t");
      file("t/a", "a\n");
      file("t/p", before);
      file("t/q", longer);
      file("t/z", "e\n");
      const std::string stopAt =
          args[0] == "-r" ? stopAfter(args, "-P '" + at("t") + "' -e trace=getdents64", ") = 0")
                          : stopAfter(args, "-e trace=%%stat", "\"t/p\"");
      StoppedRun held =
          startStopped(args, stopAt, trace, RunOptions{.limit = std::chrono::seconds(30)});
      if (!held.stopped) {
        ADD_FAILURE() << "the stop was never reached:\n" << slurp(trace);
        wait(held.child);
        continue;
      }
      // Opening both ends neither waits nor lets the FIFO end.
      int writer = -1;
      EXPECT_EQ(::unlink(at("t/p").c_str()), 0);
      if (::mkfifo(at("t/p").c_str(), 0644) == 0)
        writer = ::open(at("t/p").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(writer, 0) << std::strerror(errno);
      const bool full =
          writer >= 0 && ::fcntl(writer, F_SETPIPE_SZ, 65536) >= static_cast<int>(data.size()) &&
          ::write(writer, data.data(), data.size()) == static_cast<ssize_t>(data.size());
      EXPECT_TRUE(full) << "the FIFO does not hold the data: " << std::strerror(errno);
      EXPECT_EQ(::kill(held.command, SIGCONT), 0);
      // Once the command has taken bytes (or has ended), the writer goes.
      const std::string state = "/proc/" + std::to_string(held.child.pid) + "/stat";
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (int left = 0; full && std::chrono::steady_clock::now() < deadline;) {
        if (::ioctl(writer, FIONREAD, &left) != 0 || left < static_cast<int>(data.size())) break;
        const std::string stat = slurp(state);
        if (stat.size() < 3 || stat[stat.rfind(") ") + 2] == 'Z') break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (writer >= 0) ::close(writer);
      EXPECT_EQ(wait(held.child).outcome, (Outcome{expected, "", 0}));
    }
  }
}

// A write lease taken on a file between two rounds of reads side by side:
// the next round's open would wait, and breaks the lease; the file is then
// read on its own, which waits for the lease to be given up. The command is
// stopped by strace after the second file's first read (the first file is
// closed then). In a tree, the files after the first long one (a, read on
// its own) are read side by side.
TEST_F(Faults, LeaseTakenBetweenRoundsSideBySide) {
  SKIP_UNDER_WINE("leases are Linux");
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  if (!kBuiltSideBySide) GTEST_SKIP() << "built without side-by-side reads";
  dir("t");
  std::string listing = "t\n", lines;
  for (const char* name : {"a", "b", "c"}) {
    const std::string data(3 * hashwick::kChunkSize + 5, name[0]);
    file(std::string("t/") + name, data);
    listing += std::string(name) + ":" + textDigest(data) + "\n";
    if (name[0] != 'a') lines += named(textDigest(data), std::string("t/") + name);
  }
  const std::pair<std::vector<std::string>, Outcome> cases[] = {
      {{"-r", "t"}, {listing, "", 0}},
      {{"t/b", "t/c"}, {lines, "", 0}},
  };
  const std::string trace = at("trace");
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args[0]);
    // (Where a read cannot be asked not to wait, each first preadv2 fails
    // and a pread64 follows: the second is c's all the same.)
    StoppedRun held =
        startStopped(args, "-e trace=preadv2 -e inject=preadv2:signal=SIGSTOP:when=2", trace);
    Child& child = held.child;
    const pid_t command = held.command;
    ASSERT_TRUE(held.stopped);
    ASSERT_GT(command, 0);
    leaseUntilBroken("t/b", [&] { EXPECT_EQ(::kill(command, SIGCONT), 0); });
    EXPECT_EQ(wait(child).outcome, expected);
  }
}

// Every line, on either stream, is written by one write call: a packet
// socket keeps the boundaries of writes, so each packet must be one line.
TEST_F(Faults, EachLineIsOneWrite) {
  file("f", "hello\n");
  if (!target().windows()) socketFile("s");  // Wine has no sockets
  dir("d");
  dir("d/sub");
  file("d/sub/x", "a\n");
  file("d/y", "b\n");
  int out[2], err[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err), 0);
  auto packets = [](int fd) {
    std::vector<std::string> got;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      got.emplace_back(buf, static_cast<std::size_t>(n));
    return got;
  };
  const std::string help = helpText();
  const std::pair<std::vector<std::string>,
                  std::pair<std::vector<std::string>, std::vector<std::string>>>
      cases[] = {
          {{"f", "s", "f"},
           {{std::string(kHello) + "  f\n", std::string(kHello) + "  f\n"},
            {"hashwick: s: open s: No such device or address\n"}}},
          {{"-r", "d", "f"},
           {{"d\n", native("sub/x:") + kA + "\n", "y:" + std::string(kB) + "\n"},
            {"hashwick: f: not a directory\n"}}},
          {{"-x"},
           {{},
            {"flag provided but not defined: -x\n", help.substr(0, help.find('\n') + 1),
             help.substr(help.find('\n') + 1)}}},
          {{}, {{}, {kUsage}}},
      };
  for (const auto& [args, expected] : cases) {
    if (target().windows() && args.size() > 1 && args[1] == "s") continue;
    const Finished f = runWith(
        args,
        RunOptions{.out = Sink::Inherit, .err = Sink::Inherit, .outFd = out[0], .errFd = err[0]});
    EXPECT_EQ(f.signal, 0);
    EXPECT_EQ(packets(out[1]), expected.first) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(packets(err[1]), expected.second) << (args.empty() ? "" : args[0]);
  }
  for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
}

// The command needs but one descriptor beside 0, 1 and 2, io_uring or not:
// the ring keeps none of the process's open. With none free, the listing
// fails as any would.
TEST_F(Faults, OneFreeDescriptorIsEnough) {
  SKIP_UNDER_WINE("Wine needs descriptors of its own");
  if (launcher() != nullptr) GTEST_SKIP() << "the emulator needs descriptors of its own";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  dir("d");
  dir("d/s");
  file("d/a", "a\n");
  file("d/s/b", "b\n");
  const std::string big(40000, 'x');
  file("d/big", big);
  const Outcome listing{
      "d\na:" + std::string(kA) + "\nbig:" + textDigest(big) + "\ns/b:" + kB + "\n", "", 0};
  EXPECT_EQ(runWith({"-r", "d"}, RunOptions{.openFiles = 4}).outcome, listing);
  // (With none free, a dynamically linked command never starts: its
  // loader cannot open the libraries.)
  if (!linkedDynamically(target().binary)) {
    EXPECT_EQ(runWith({"-r", "d"}, RunOptions{.openFiles = 3}).outcome,
              (Outcome{"d\n", "hashwick: open d: Too many open files\n", 1}));
  }
}

// The files of a tree on a local file system are opened and read by the
// command's own calls, one at a time, with io_uring or without: the ring,
// for look-ups on a file system that answers over a network, is not even
// set up.
TEST_F(Faults, FilesOfALocalTreeAreReadByThePlainCalls) {
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  dir("d");
  file("d/a-small", "a\n");
  const std::string big(40000, 'x');
  file("d/big", big);
  const std::string trace = at("trace");
  const std::string wrapper = straced("-o '" + trace + "' -e trace=open,openat,io_uring_setup");
  const Outcome o = runWith({"-r", "d"}, RunOptions{.tracer = wrapper}).outcome;
  EXPECT_EQ(o,
            (Outcome{"d\na-small:" + std::string(kA) + "\nbig:" + textDigest(big) + "\n", "", 0}));
  const std::string calls = slurp(trace);
  EXPECT_EQ(calls.find("io_uring_setup("), std::string::npos) << calls;
  // Opened by name, in the directory the walk has entered.
  EXPECT_NE(calls.find("\"a-small\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"big\""), std::string::npos) << calls;
}

// On a file system that answers over a network or through FUSE, names are
// looked up side by side ahead of their opens (the ring's status queries).
// Through such a file system (tests/slowfs.c, each request answered at
// once) a tree and its files as operands give the lines the same files give
// read directly.
TEST_F(Faults, TreeAndOperandsThroughFuse) {
#ifndef HASHWICK_SLOWFS
  GTEST_SKIP() << "built without FUSE 3 (fuse3, libfuse3-dev, pkg-config)";
#else
  SKIP_UNDER_WINE("the remote file systems are Linux's");
  if (launcher() != nullptr) GTEST_SKIP() << "mounts a file system of this machine's";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the file system needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  dir("s");
  dir("s/d");
  dir("s/d/e");
  std::vector<std::string> operands;
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = i == 3 ? 0 : i == 4 ? 32768 : i == 5 ? 40000 : i * 397 % 9000;
    std::string content(size, '\0');
    for (std::size_t j = 0; j < size; ++j) content[j] = static_cast<char>((i * 31 + j * 7) & 255);
    const std::string name = (i % 5 == 0 ? "d/e/f" : "d/f") + std::to_string(i) +
                             (i == 7 ? std::string("\nsecond") : std::string());
    file("s/" + name, content);
    operands.push_back(name);
  }
  link("f1", "s/d/l");
  operands.push_back("d/l");
  dir("m");
  const std::string mount = "'" + std::string(HASHWICK_SLOWFS) + "' '" + at("s") + "' '" + at("m") +
                            "' 0 >/dev/null 2>&1";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "FUSE would not mount here";
  struct Unmount {
    std::string at;
    ~Unmount() {
      if (std::system(("fusermount3 -u '" + at + "'").c_str()) != 0) ADD_FAILURE() << "unmount";
    }
  } unmount{at("m")};

  const Outcome direct = run({"-r", "s"}), fuse = run({"-r", "m"});
  ASSERT_EQ(direct.status, 0) << direct;
  EXPECT_EQ(fuse, (Outcome{"m" + direct.out.substr(1), "", 0}));

  std::vector<std::string> fromS, fromM;
  for (const std::string& name : operands) {
    fromS.push_back("s/" + name);
    fromM.push_back("m/" + name);
  }
  const Outcome directOperands = run(fromS);
  ASSERT_EQ(directOperands.status, 0) << directOperands;
  std::string expected = directOperands.out;
  for (std::size_t at = 0; (at = expected.find("  s/", at)) != std::string::npos;)
    expected[at + 2] = 'm';
  EXPECT_EQ(run(fromM), (Outcome{expected, "", 0}));
#endif
}

// A listing to a pipe: the pipe gets the whole listing, in order, in a
// write a line: the root's, or a file's name, colon and digest.
TEST_F(Faults, ListingLinesToAPipeAreAWriteEach) {
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kFiles = 400;
  dir("d");
  std::string expected = "d\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(100 + i);
    file("d/" + name, "a\n");
    expected.append(name).append(":").append(kA).append("\n");
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // the listing fits in the pipe
  const std::string trace = at("trace");
  const std::string wrapper = straced("-o '" + trace + "' -e trace=write,writev,pwrite64,pwritev");
  const Outcome o =
      runWith({"-r", "d"}, RunOptions{.out = Sink::Inherit, .outFd = fds[1], .tracer = wrapper})
          .outcome;
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(fds[0]);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(o, (Outcome{"", "", 0}));
  const std::size_t lineLength = 3 + 1 + 32 + 1;
  std::istringstream calls(slurp(trace));
  int writes = 0;
  for (std::string call; std::getline(calls, call);) {
    if (call.find("(1,") == std::string::npos) continue;
    ++writes;
    const std::size_t result = call.rfind(" = ");
    ASSERT_NE(result, std::string::npos) << call;
    const std::string bytes = call.substr(result + 3);
    EXPECT_TRUE(bytes == "2" || bytes == std::to_string(lineLength)) << call;
  }
  EXPECT_EQ(writes, kFiles + 1);
}

// A read that fails in the middle of a file, as an operand and in a tree:
// the error names the file and ends the listing, with status 1. The
// failure is injected into the first read past the file's first chunk:
// each chunk of the file is of its own letter, and a run without the
// failure shows that read taking the second chunk's.
TEST_F(Faults, ReadFailingMidFile) {
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  dir("d");
  file("d/a", "a\n");
  std::string big;
  for (char letter = 'a'; big.size() < 100000; ++letter)
    big.append(std::min(hashwick::kChunkSize, 100000 - big.size()), letter);
  file("d/big", big);
  file("d/z", "a\n");
  // Which read system call is the first past big's first chunk, after
  // those the run makes before the command's own: after a's one (it ends
  // at the size its status gave) and big's first chunk. For an operand,
  // its second read.
  const int before = startupReads();
  const int treeRead = before + 3;
  const struct {
    std::vector<std::string> args;
    int failing;
    Outcome expected;
  } cases[] = {
      {{"d/big"}, before + 2, {"", "hashwick: d/big: read d/big: Input/output error\n", 1}},
      {{"-r", "d"},
       treeRead,
       {"d\na:" + std::string(kA) + "\n", "hashwick: big: read d/big: Input/output error\n", 1}},
  };
  const std::string trace = at("trace");
  for (const auto& [args, failing, expected] : cases) {
    SCOPED_TRACE(args[0]);
    // With descriptors shown by their paths.
    const std::string untouched = straced("-o '" + trace + "' -y -e trace=read");
    EXPECT_EQ(runWith(args, RunOptions{.tracer = untouched}).outcome.status, 0);
    const std::string call = nthCall(slurp(trace), "read(", failing);
    EXPECT_NE(call.find("/d/big>, \"bbbb"), std::string::npos) << call;
    const std::string wrapper = straced(
        "-o /dev/null -e trace=read -e inject=read:error=EIO:when=" + std::to_string(failing));
    EXPECT_EQ(runWith(args, RunOptions{.tracer = wrapper}).outcome, expected);
  }
}

// Large files read side by side (FileSystem::hashSideBySide), a part of
// each a round, each part checked on the descriptor it was read from. The
// command is stopped by strace right after a chosen read of a part (the
// first or the last of a file's), the file changed, and the command let go
// on. A file whose size or times changed since its first part fails with
// "file changed as it was read": in a tree that ends the listing after the
// lines of the files before it; operands go on. A name that leads to
// another file, or to none, has its file read on its own from its start,
// as if it came now; one that cannot be read without waiting (out of the
// page cache) too. The last part is checked after its read as well: a file
// renamed or unlinked by then has a new change time.
TEST_F(Faults, FilesSideBySideChangedBetweenChunks) {
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  if (!kBuiltSideBySide) GTEST_SKIP() << "built without side-by-side reads";
  constexpr std::size_t kChunk = hashwick::kChunkSize;
  // b, c and d are read side by side; e, small, is not, and f, long, is
  // read with them all the same as an operand (it was taken before e was
  // found small).
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  auto content = [&](const std::string& name) {
    if (name == "a" || name == "e") return name + "\n";
    std::string data;
    for (std::size_t i = 0; data.size() < 5 * kChunk + 7; ++i) data += name + std::to_string(i);
    return data.substr(0, name == "f" ? 3 * kChunk : 5 * kChunk + 7);
  };
  auto makeTree = [&] {
    removeTree(at("t"));
    dir("t");
    for (const std::string& name : names) file("t/" + name, content(name));
  };
  // Another file of the same size as b, c and d.
  const std::string other(5 * kChunk + 7, 'o');
  const std::string otherDigest = textDigest(other);

  // What the run gives after the change: the untouched output, the
  // changed file's error, or the file read alone: as `other`, as a name
  // that is gone, as a FIFO without a writer (empty), or as it is now
  // (whichever of those it is, or its content).
  enum class Then { Untouched, Changed, Other, Gone, Empty, Now };
  auto writeAt = [](const std::string& p, int flags, const std::string& data, off_t offset) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
    ::close(fd);
  };
  const struct {
    const char* what;
    std::function<void(const std::string& path)> change;
    Then first, last;  // after the file's first part; after its last
    bool operandsOnly = false, treeOnly = false;
  } changes[] = {
      {"truncated",
       [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 2 * kChunk + 1), 0); },
       Then::Changed, Then::Changed},
      {"appended to", [&](const std::string& p) { writeAt(p, O_WRONLY | O_APPEND, "x", 0); },
       Then::Changed, Then::Changed},
      // Its size the same: only its times tell.
      {"rewritten in place", [&](const std::string& p) { writeAt(p, O_WRONLY, "XYZ", 100); },
       Then::Changed, Then::Changed},
      {"replaced by another file",
       [&](const std::string& p) {
         const std::string copy = p + ".new";
         std::ofstream(copy, std::ios::binary) << other;
         ASSERT_EQ(::rename(copy.c_str(), p.c_str()), 0);
       },
       Then::Other, Then::Changed},
      {"renamed away",
       [&](const std::string& p) { ASSERT_EQ(::rename(p.c_str(), at("gone").c_str()), 0); },
       Then::Gone, Then::Changed},
      // Never read from; in a tree, the FIFO is then what reading alone
      // gives of it. (An operand would wait for its writer.)
      {"replaced by a FIFO",
       [](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
       },
       Then::Empty, Then::Changed, false, true},
      {"dropped from the page cache",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::fdatasync(fd), 0);
         ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
         ::close(fd);
       },
       Then::Untouched, Then::Untouched},
  };
  const std::string trace = at("trace");
  // The same files as a tree and as operands (which go on after an error).
  for (const bool operands : {false, true}) {
    SCOPED_TRACE(operands ? "operands" : "tree");
    std::vector<std::string> args = {"-r", "t"};
    if (operands) {
      args.clear();
      for (const std::string& name : names) args.push_back("t/" + name);
    }
    auto line = [&](const std::string& name, const std::string& digest) {
      return operands ? named(digest, "t/" + name) : name + ":" + digest + "\n";
    };
    std::string whole = operands ? "" : "t\n";
    for (const std::string& name : names) whole += line(name, textDigest(content(name)));
    // The run's outcome where `target` gives what `then` says.
    auto expectedAfter = [&](Then then, const std::string& target) {
      if (then == Then::Now) {
        struct stat st;
        const std::string path = at("t/" + target);
        then = ::lstat(path.c_str(), &st) != 0 ? Then::Gone
               : S_ISFIFO(st.st_mode)          ? Then::Empty
                                               : Then::Other;
      }
      const std::string now = then == Then::Other ? textDigest(slurp(at("t/" + target))) : "";
      std::string out = operands ? "" : "t\n", err;
      int status = 0;
      for (const std::string& name : names) {
        if (name != target || then == Then::Untouched) {
          out += line(name, textDigest(content(name)));
          continue;
        }
        if (then == Then::Other || then == Then::Empty) {
          out += line(name, then == Then::Other ? now : textDigest(""));
          continue;
        }
        const std::string shown = operands ? "t/" + target : target;
        if (then == Then::Gone && operands) {
          // Not a file now: digested as its text.
          out += line(name, textDigest("t/" + target));
          continue;
        }
        status = 1;
        // A listed file gone: the walk's status query of it fails.
        err = then == Then::Changed
                  ? "hashwick: " + shown + ": read " + native("t/" + target) +
                        ": file changed as it was read\n"
                  : "hashwick: Lstat " + native("t/" + target) + ": No such file or directory\n";
        if (!operands) break;  // the first error ends a listing
      }
      return Outcome{out, err, status};
    };

    // Untouched: the output, and which reads of which system call read
    // each file's parts (preadv2, or pread64 where the file system keeps
    // files in memory and cannot be asked not to wait).
    makeTree();
    const std::string untouched = straced("-o '" + trace + "' -y -e trace=preadv2,pread64");
    ASSERT_EQ(runWith(args, RunOptions{.tracer = untouched}).outcome, (Outcome{whole, "", 0}));
    struct Read {
      std::string call;
      int nth;  // of that call's on this file
    };
    std::map<std::string, std::vector<Read>> parts;  // by file name
    {
      std::map<std::pair<std::string, std::string>, int> seen;  // by file and call
      std::istringstream calls(slurp(trace));
      for (std::string call; std::getline(calls, call);) {
        const std::size_t open = call.find('('), slash = call.find("/t/");
        if (open == std::string::npos || slash == std::string::npos) continue;
        const std::size_t space = call.rfind(' ', open);  // after the process's number
        const std::string name = call.substr(space == std::string::npos ? 0 : space + 1,
                                             open - (space == std::string::npos ? 0 : space + 1));
        if (name != "preadv2" && name != "pread64") continue;
        const std::string file = call.substr(slash + 3, call.find('>', slash) - slash - 3);
        // Counted as strace counts the calls of one path (-P): failed ones too.
        const int nth = ++seen[{file, name}];
        // Reads that gave bytes.
        if (call.find(") = ") != std::string::npos && call.find(") = -1") == std::string::npos)
          parts[file].push_back({name, nth});
      }
    }
    // In a tree, b, the first long file, is read on its own, and the files
    // after it side by side.
    const std::vector<std::string> targets =
        operands ? std::vector<std::string>{"b", "c", "d"} : std::vector<std::string>{"c", "d"};
    for (const std::string& target : targets)
      ASSERT_GE(parts[target].size(), 2u) << target << " in parts:\n" << slurp(trace);

    for (const auto& [what, change, first, last, operandsOnly, treeOnly] : changes) {
      if ((operands && treeOnly) || (!operands && operandsOnly)) continue;
      for (const std::string& target : targets) {
        for (const bool atLast : {false, true}) {
          SCOPED_TRACE(testing::Message() << target << " " << what << " after its "
                                          << (atLast ? "last" : "first") << " part");
          const Read& read = atLast ? parts[target].back() : parts[target].front();
          makeTree();
          ::unlink(at("gone").c_str());
          // Stopped at that read of the file's, counting its own reads only.
          StoppedRun held = startStopped(args,
                                         "-P '" + at("t/" + target) + "' -e trace=" + read.call +
                                             " -e inject=" + read.call +
                                             ":signal=SIGSTOP:when=" + std::to_string(read.nth),
                                         trace);
          if (held.stopped) {
            change(at("t/" + target));
            ASSERT_EQ(::kill(held.command, SIGCONT), 0);
          }
          const Outcome got = wait(held.child).outcome;
          // A part that could not be read without waiting (out of the page
          // cache: a busy machine may have dropped it) sends the file to be
          // read on its own, from its start, as it is then: before the stop,
          // untouched; after it, changed.
          const std::string calls = slurp(trace);
          const std::size_t stop = calls.find("--- stopped by SIGSTOP ---");
          const bool alone =
              calls.find("= -1 EAGAIN", stop == std::string::npos ? 0 : stop) != std::string::npos;
          if (!held.stopped) {
            EXPECT_TRUE(alone) << "the stop was never reached:\n" << calls;
            EXPECT_EQ(got, expectedAfter(Then::Untouched, target));
            continue;
          }
          const Outcome expected = expectedAfter(atLast ? last : first, target);
          if (alone && !(got == expected)) {
            EXPECT_EQ(got, expectedAfter(Then::Now, target)) << "read on its own:\n" << calls;
          } else {
            EXPECT_EQ(got, expected);
          }
        }
      }
    }
  }
}

}  // namespace
