// SPDX-License-Identifier: MIT
// Fault tests: the built command under hostile inputs and surroundings —
// huge, deep, wide and strangely named trees, files that change while they
// are read, and output that must reach a reader one line at a time. Each
// compares output, diagnostics and exit status exactly, and none may hang.
// (Special files, failing output and missing permissions are in
// e2e_test.cc, which also runs against the Windows build.)
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_harness.h"
#include "md5.h"

namespace {

using namespace e2e;

std::string native(const std::string& path) { return target().native(path); }

#ifdef HASHWICK_SANITIZED
// Sanitizers multiply memory use and slow everything down: memory bounds are
// not checked and the multi-gigabyte file is left to the plain build.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#ifdef __OPTIMIZE__
constexpr bool kUnoptimized = false;
#else
// The MD5 cores unoptimized (a Debug build) are some twenty times slower.
constexpr bool kUnoptimized = true;
#endif

std::string textDigest(const std::string& text) {
  return hashwick::digestText(hashwick::md5(text));
}

// Whether process `pid`, a child of the test, runs the command yet. Through
// a launcher the program is the emulator both before and after the exec
// (the test itself may run under it), so the command line tells. Wine
// starts the Windows program through loaders of its own: any program other
// than the test's means the child has run the command.
bool runsTheCommand(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string& binary = target().binary;
  if (const char* emulator = launcher()) {
    const std::string expected = std::string(emulator) + '\0' + binary + '\0';
    return slurp(proc + "/cmdline").starts_with(expected);
  }
  auto exeOf = [](const std::string& link) {
    char exe[4096];
    const ssize_t len = ::readlink(link.c_str(), exe, sizeof exe);
    return len > 0 ? std::string(exe, static_cast<std::size_t>(len)) : std::string();
  };
  const std::string exe = exeOf(proc + "/exe");
  if (target().windows()) return !exe.empty() && exe != exeOf("/proc/self/exe");
  char real[4096];
  return ::realpath(binary.c_str(), real) != nullptr && exe == real;
}

// Waits until the command, started as process `pid`, has `path` open; false
// if it never does. Descriptors the test process itself holds do not count,
// though the child has them until it runs the command.
bool waitUntilOpened(pid_t pid, const std::string& path) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!runsTheCommand(pid)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (DIR* d = ::opendir(fdDir.c_str())) {
      bool found = false;
      while (struct dirent* e = ::readdir(d)) {
        char target[4096];
        const std::string link = fdDir + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = true;
      }
      ::closedir(d);
      if (found) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class Faults : public E2e {
 protected:
  // Peak memory of a run that holds nothing: what the process costs at all.
  long baselineRssKiB() { return runWith({"x"}, RunOptions{}).maxRssKiB; }

  // Creates `count` files named by `name(i)` in `rel`, quickly.
  template <class Name>
  void manyFiles(const std::string& rel, int count, Name name) {
    const int d = ::open(at(rel).c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(d, 0);
    for (int i = 0; i < count; ++i) {
      const int fd = ::openat(d, name(i).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0) << i;
      ::close(fd);
    }
    ::close(d);
  }
};

// A sparse file past 4 GiB, with marks on both sides of the 31- and 32-bit
// boundaries: any 32-bit length or offset changes the digest. It is read as
// an operand and inside a tree, where the walk's own status query, directory
// listing and open meet it (each of which a 32-bit build without large-file
// support fails on).
TEST_F(Faults, FileLargerThanFourGiBInConstantMemory) {
  if (kSanitized) GTEST_SKIP() << "left to the plain build";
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
  // An emulator is some ten times slower, like an unoptimized build.
  const bool slow = kUnoptimized || launcher() != nullptr;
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
  dir("t");
  int fd = ::open(at("t").c_str(), O_DIRECTORY | O_RDONLY);
  std::string rel, expected;
  for (int level = 0; level <= kDepth; ++level) {
    ASSERT_GE(fd, 0) << level;
    if (level == 0 || level == kDepth / 2 || level == kDepth) {
      const int f = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(::write(f, "a\n", 2), 2);
      ::close(f);
      // Deeper files come first: "a" sorts before "f" in every directory.
      expected.insert(0, rel + "f:" + kA + "\n");
    }
    if (level == kDepth) break;
    ASSERT_EQ(::mkdirat(fd, "a", 0755), 0);
    const int next = ::openat(fd, "a", O_DIRECTORY | O_RDONLY);
    ::close(fd);
    fd = next;
    rel += "a/";
  }
  ::close(fd);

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
  // The names are short: about 32 bytes each in a vector, which may double
  // while it grows; 128 bytes a name is a generous bound.
  if (!kSanitized) {
    EXPECT_LT(f.maxRssKiB - baseline, kCount * 128 / 1024) << "baseline " << baseline;
  }
}

// Names with a newline, a backslash, invalid UTF-8, and the longest name a
// directory entry can have are written byte for byte. (Windows names are
// UTF-16 without control characters, and a backslash is a separator there:
// of these, it has only the longest.)
TEST_F(Faults, StrangeNames) {
  const std::string longest(255, 'n'), tooLong(256, 'n');
  // In byte order: name, content, digest.
  std::vector<std::tuple<std::string, std::string, std::string>> names = {
      {"back\\slash", "b\n", kB},
      {"new\nline", "a\n", kA},
      {longest, "hello\n", kHello},
      {"\xff\xfe-bad", "c\n", kC}};
  if (target().windows()) names = {{longest, "hello\n", kHello}};
  dir("d");
  std::string listing = "d\n", operands;
  std::vector<std::string> args;
  for (const auto& [name, content, digest] : names) {
    file("d/" + name, content);
    listing += name + ":" + digest + "\n";
    if (name.find('\\') == std::string::npos) {
      args.push_back("d/" + name);
      operands += digest + "  d/" + name + "\n";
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
  fifo("d/a");
  file("d/b", "b\n");
  file("d/c", "c\n");
  dir("e");
  fifo("e/a");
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
    const std::string fifoPath = at(root + "/a");
    // Held open for writing, so the command's read waits for data.
    const int writer = ::open(fifoPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    Child child = start({"-r", root}, RunOptions{});
    ASSERT_TRUE(waitUntilOpened(child.pid, fifoPath));
    ::unlink(at(root == "d" ? "d/b" : "e/z").c_str());
    ASSERT_EQ(::write(writer, "hello\n", 6), 6);
    ::close(writer);
    EXPECT_EQ(wait(child).outcome, expected) << root;
  }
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

// Digests of every prefix of zeros up to `max` bytes whose length is a
// multiple of the page size: what a read cut short by a change can give.
std::set<std::string> zeroPrefixDigests(std::size_t min, std::size_t max) {
  std::set<std::string> digests;
  const std::string page(4096, '\0');
  hashwick::Md5 m;
  for (std::size_t length = 0;; length += page.size()) {
    if (length >= min) {
      hashwick::Md5 copy = m;
      digests.insert(hashwick::digestText(copy.finish()));
    }
    if (length == max) break;
    m.update(page.data(), page.size());
  }
  return digests;
}

// A file that shrinks or grows while it is being read gives the digest of
// what was read, which is some prefix of the file, and status 0.
TEST_F(Faults, FileTruncatedOrGrownWhileRead) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::set<std::string> valid = zeroPrefixDigests(kMiB, 256 * kMiB);
  for (bool grow : {false, true}) {
    const std::string path = at("z");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(grow ? 64 * kMiB : 256 * kMiB)), 0);
    Child child = start({"z"}, RunOptions{});
    ASSERT_TRUE(waitUntilOpened(child.pid, path));
    if (grow) {
      const std::string chunk(kMiB, '\0');
      for (int i = 0; i < 192; ++i)
        ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>((64 + i) * kMiB)),
                  static_cast<ssize_t>(kMiB));
    } else {
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMiB)), 0);
    }
    ::close(fd);
    const Outcome o = wait(child).outcome;
    EXPECT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.err, "") << o;
    ASSERT_EQ(o.out.size(), 33u) << o;
    EXPECT_TRUE(valid.count(o.out.substr(0, 32))) << (grow ? "grown: " : "truncated: ") << o;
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

}  // namespace
