// SPDX-License-Identifier: MIT
// The progress line, seen from a terminal: the command runs with standard
// error (and in some cases standard output) on a pseudo-terminal whose
// master side the test reads. A run is held on a FIFO that the test feeds
// a few bytes at a time, so that it lasts past the quiet first second for
// as long as the test needs, until it has seen the line. What the terminal
// got must then be the run's own output and nothing else once the progress
// line's drawings ("\r", the line, "\x1b[K") and erasures ("\r\x1b[K") are
// taken out; and, played on a screen, leave exactly that output.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <regex>

#include "e2e_process.h"
#include "text_digest.h"

namespace e2e {
namespace {

constexpr const char* kNoPtyOnWine = "the Windows build gets no terminal under Wine";
constexpr std::string_view kErase = "\r\x1b[K";

// What a terminal shows after `bytes`: its lines, the cursor's last. Only
// what the command may send is known (printable bytes, line feed, carriage
// return, and the erasure to the end of the line); anything else is a
// failure.
std::string screen(const std::string& bytes) {
  std::vector<std::string> rows(1);
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      rows.emplace_back();
      col = 0;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\x1b') {
      EXPECT_EQ(bytes.compare(i, 3, "\x1b[K"), 0) << "an escape other than an erasure";
      rows.back().resize(std::min(col, rows.back().size()));
      i += 2;
    } else {
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
          << "control byte " << int(c) << " at " << i;
      if (rows.back().size() <= col) rows.back().resize(col + 1, ' ');
      rows.back()[col++] = c;
    }
  }
  std::string shown;
  for (std::size_t r = 0; r < rows.size(); ++r)
    shown += rows[r] + (r + 1 < rows.size() ? "\n" : "");
  return shown;
}

// The bytes with every drawing and erasure of the progress line taken out.
std::string withoutProgress(const std::string& bytes) {
  static const std::regex line("\r[^\r\n\x1b]*\x1b\\[K");
  return std::regex_replace(bytes, line, "");
}

class Terminal : public E2e {
 protected:
  void SetUp() override {
    E2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SKIP_UNDER_WINE(kNoPtyOnWine);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      GTEST_SKIP() << "no pseudo-terminal to be had: " << std::strerror(errno);
    const char* name = ::ptsname(master_);
    ASSERT_NE(name, nullptr);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0) << name << ": " << std::strerror(errno);
    // Bytes as the command wrote them (no line feed made "\r\n"), on a
    // terminal of 80 columns.
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave_, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &mode), 0);
    const winsize size{24, 80, 0, 0};
    ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &size), 0);
  }

  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    E2e::TearDown();
  }

  // Standard error on the terminal, standard output there too or captured,
  // in a terminal that is not dumb and shows UTF-8.
  RunOptions onTerminal(bool outputToo) const {
    RunOptions options;
    options.err = Sink::Inherit;
    options.errFd = slave_;
    if (outputToo) {
      options.out = Sink::Inherit;
      options.outFd = slave_;
    }
    options.env = {"TERM=xterm", "LC_ALL=C.UTF-8"};
    return options;
  }

  // Each case of a test starts from nothing on the terminal and an empty
  // directory "d".
  void freshCase() {
    got_.clear();
    removeTree(at("d"));
    dir("d");
  }

  // Reads what the terminal got, for up to `ms` milliseconds, or until
  // `enough` says so of all it got; whether it did.
  bool pump(int ms, const std::function<bool(const std::string&)>& enough = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (enough && enough(got_)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 20))) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return enough == nullptr;
      got_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Whether the terminal has shown a progress line yet.
  static bool progressSeen(const std::string& bytes) { return bytes.find("\x1b[K") != bytes.npos; }

  // Starts the command on `args`, held on the FIFO `fifoRel` (made here)
  // which the test feeds a line every 50 ms (fed_ keeps what it gave); the
  // command sees its end once `release` says so of what the terminal has
  // got, or after 20 seconds. Gives what the run came to, with `whileSeen`
  // run on the child first (a signal, say) where it was released.
  Finished heldRun(const std::vector<std::string>& args, const std::string& fifoRel,
                   const RunOptions& options,
                   const std::function<bool(const std::string&)>& release,
                   const std::function<void(pid_t)>& whileSeen = nullptr) {
    fed_.clear();
    fifo(fifoRel);
    const int writer = ::open(at(fifoRel).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    Child child = start(args, options);
    EXPECT_GE(waitUntilOpened(child.pid, at(fifoRel)), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool released = false;
    while (!released && std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(::write(writer, "more\n", 5), 5);
      fed_ += "more\n";
      released = pump(50, release);
    }
    EXPECT_TRUE(released) << "the terminal got: " << got_;
    if (released && whileSeen) whileSeen(child.pid);
    ::close(writer);
    // The terminal is read while the command ends, so that it never waits
    // on a full one.
    std::atomic<bool> done{false};
    Finished f;
    std::thread collect([&] {
      f = wait(child);
      done = true;
    });
    while (!done) pump(20, [](const std::string&) { return false; });
    collect.join();
    pump(50);
    return f;
  }

  // A release after `ms` milliseconds, whatever the terminal got.
  static std::function<bool(const std::string&)> after(int ms) {
    const auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return [when](const std::string&) { return std::chrono::steady_clock::now() >= when; };
  }

  int master_ = -1, slave_ = -1;
  std::string got_;  // what the terminal got
  std::string fed_;  // what the FIFO gave
};

// A slow run shows the line, only after its first second, and leaves the
// terminal as a run without it would: its output alone, nothing of the line
// (the last bytes erase it). The cases: a tree with output to a file, and
// to the same terminal; operands, one failing, with output on the terminal
// (the error line is written with the line erased); a FIFO whose name would
// steer the terminal, shown in the line only as harmless bytes.
TEST_F(Terminal, ProgressShowsOnASlowRunAndLeavesNothing) {
  const std::string hostile =
      "p\x1b]0;owned\x07\x9b"
      "2J\xe2\x80\xae\xff";
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string fifo;
    bool outputToo;
  };
  const Case cases[] = {
      {"tree, output to a file", {"-r", "d"}, "d/p", false},
      {"tree, output on the terminal", {"-r", "d"}, "d/p", true},
      {"operands, one failing", {"d/a", "d/p", "d/s"}, "d/p", true},
      {"a name that would steer the terminal", {"-r", "d"}, "d/" + hostile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshCase();
    file("d/a", "a\n");
    if (c.args[0] != "-r") socketFile("d/s");
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration seenAfter{};
    Finished f = heldRun(c.args, c.fifo, onTerminal(c.outputToo), [&](const std::string& bytes) {
      if (!progressSeen(bytes)) return false;
      seenAfter = std::chrono::steady_clock::now() - start;
      return true;
    });
    EXPECT_GE(seenAfter, std::chrono::milliseconds(950));
    const std::string fifoDigest = textDigest(fed_);
    const std::string fifoName = c.fifo.substr(2);
    Outcome expected;
    if (c.args[0] == "-r") {
      expected = {"d\na:" + std::string(kA) + "\n" + fifoName + ":" + fifoDigest + "\n", "", 0};
    } else {
      expected = {named(kA, "d/a") + named(fifoDigest, "d/p"),
                  "hashwick: d/s: open d/s: No such device or address\n", 1};
    }
    // On the terminal: the output, with the line taken out, and played.
    Outcome seen = f.outcome;
    if (c.outputToo) {
      seen.out = withoutProgress(got_);
      expected.out += expected.err;
      expected.err.clear();
    } else {
      seen.err = withoutProgress(got_);
    }
    EXPECT_EQ(seen, expected);
    // The line's last bytes erase it, whatever came after.
    const std::size_t last = got_.rfind("\x1b[K");
    EXPECT_TRUE(last != got_.npos && got_.compare(last - 1, kErase.size(), kErase) == 0) << got_;
    EXPECT_EQ(screen(got_), c.outputToo ? expected.out : "");
  }
}

// Files read side by side count on the line as they are read: held on a
// FIFO after four files of 1 MiB, a tree and the same files as operands show
// them all, and their bytes.
TEST_F(Terminal, ProgressCountsFilesReadSideBySide) {
  const std::string mebibyte(1 << 20, 'm');
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "tree" : "operands");
    freshCase();
    std::vector<std::string> args = {"-r", "d"};
    if (!tree) args.clear();
    for (const char* name : {"b1", "b2", "b3", "b4"}) {
      file(std::string("d/") + name, mebibyte);
      if (!tree) args.push_back(std::string("d/") + name);
    }
    if (!tree) args.push_back("d/p");
    const std::string shown = "4 files  4.0 MiB";
    heldRun(args, "d/p", onTerminal(false), [&](const std::string& bytes) {
      return progressSeen(bytes) && bytes.find(shown) != bytes.npos;
    });
    EXPECT_NE(got_.find(shown), got_.npos) << got_;
  }
}

// No line where standard error is a file or a pipe, or a terminal that is
// dumb or of no known kind, however long the run: both streams and the
// status are as ever.
TEST_F(Terminal, NoProgressElsewhere) {
  struct Case {
    std::string what;
    Sink err;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"a file", Sink::Capture, {"TERM=xterm"}},
      {"a pipe", Sink::Inherit, {"TERM=xterm"}},
      {"a dumb terminal", Sink::Inherit, {"TERM=dumb"}},
      {"a terminal of no kind", Sink::Inherit, {"TERM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshCase();
    RunOptions options = onTerminal(false);
    options.err = c.err;
    options.env = c.env;
    int pipeFds[2] = {-1, -1};
    if (c.what == "a pipe") {
      ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
      options.errFd = pipeFds[1];
    }
    Finished f = heldRun({"-r", "d"}, "d/p", options, after(1500));
    if (pipeFds[0] >= 0) {
      char buffer[256];
      EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), -1);
      EXPECT_EQ(errno, EAGAIN);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    EXPECT_EQ(f.outcome, (Outcome{"d\np:" + textDigest(fed_) + "\n", "", 0}));
    EXPECT_EQ(got_, "");
  }
}

// The line is gone however the run ends: by SIGINT or SIGTERM while it is
// shown (the signal still ends the command, as it would have), or with
// standard output a pipe nobody reads (no error) or a full disk (status 1
// and the error line alone on the terminal).
TEST_F(Terminal, LeftCleanHoweverTheRunEnds) {
  struct Case {
    std::string what;
    int signal;
    Sink out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, Sink::Capture, "", -1},
      {"SIGTERM", SIGTERM, Sink::Capture, "", -1},
      {"output to a pipe nobody reads", 0, Sink::BrokenPipe, "", 0},
      {"output to a full disk", 0, Sink::DevFull,
       "hashwick: write error: No space left on device\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshCase();
    RunOptions options = onTerminal(false);
    options.out = c.out;
    Finished f = heldRun({"-r", "d"}, "d/p", options, progressSeen, [&](pid_t pid) {
      if (c.signal != 0) ::kill(pid, c.signal);
    });
    EXPECT_EQ(f.signal, c.signal);
    EXPECT_EQ(f.outcome.status, c.status);
    EXPECT_TRUE(got_.ends_with(std::string(kErase) + c.err)) << got_;
    EXPECT_EQ(withoutProgress(got_), c.err);
    EXPECT_EQ(screen(got_), c.err);
  }
}

}  // namespace
}  // namespace e2e
