// SPDX-License-Identifier: MIT
// Running the command under test (e2e_target.h) and collecting what it did:
// the E2e fixture starts it in the test's scratch directory (e2e_scratch.h),
// with its standard output and error captured, closed, failing or handed
// over, limits, a tracer or as another user, and gives back standard
// output, standard error, exit status and peak memory.
//
// Unprivileged runs (as nobody, uid and gid 65534) need the suite to run as
// root; they run a copy of the command in a scratch folder below /tmp, as
// the build tree may sit where nobody cannot enter (say /root at mode 700).
// Tests that need them skip otherwise (SKIP_UNLESS_UNPRIVILEGED_RUNS).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_scratch.h"
#include "e2e_target.h"
#include "proc_probes.h"
#include "refuse-ring.h"

extern "C" char** environ;

namespace e2e {

// In a test of an E2e fixture: skips it unless the command can run as nobody.
#define SKIP_UNLESS_UNPRIVILEGED_RUNS() \
  if (const std::string why = whyNoUnprivilegedRuns(); !why.empty()) GTEST_SKIP() << why

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // -1 when the command did not exit normally
  bool operator==(const Outcome& o) const {
    return out == o.out && err == o.err && status == o.status;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "status " << o.status << "\n--- stdout ---\n"
            << o.out << "--- stderr ---\n"
            << o.err;
}

// Where the command's standard output or standard error goes.
enum class Sink {
  Capture,     // a file, read back into the outcome
  Closed,      // the descriptor is not open at all
  DevFull,     // /dev/full: every write fails with ENOSPC
  BrokenPipe,  // a pipe whose reader is gone: every write fails with EPIPE
  Inherit,     // a descriptor the caller set up (`outFd` / `errFd`)
};

struct RunOptions {
  bool unprivileged = false;  // drop to nobody before running
  std::string argv0 = "hashwick";
  Sink out = Sink::Capture;
  Sink err = Sink::Capture;
  int outFd = -1;
  int errFd = -1;
  rlim_t openFiles = 0;            // if not 0, the command's limit of open descriptors
  std::string tracer{};            // if set, a program that runs the command (a tracer)
  std::chrono::seconds limit{60};  // nothing the command does may take longer
  // Variables of the command's environment, "NAME=value" to set one, "NAME"
  // to remove it; the rest is the suite's.
  std::vector<std::string> env{};
  // Limits of the command (setrlimit's resource, and the value for soft and
  // hard alike), set before it runs.
  std::vector<std::pair<int, rlim_t>> limits{};
  bool refuseRing = false;  // io_uring refused to this run, whatever the suite's pass
};

// The command's program, arguments and environment, made ready before a
// fork: the child may then only make system calls, as another thread of
// the test may hold a lock of the allocator when it forks.
struct Command {
  std::string program;
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;  // point into args and env

  Command() = default;
  Command(const Command&) = delete;  // the pointers would dangle
  Command& operator=(const Command&) = delete;
};

// A started command; `wait` collects it.
struct Child {
  pid_t pid = -1;
  std::string outPath, errPath;
  RunOptions options;
};

struct Finished {
  Outcome outcome;
  int signal = 0;      // the signal that ended the command, if any
  long maxRssKiB = 0;  // peak resident memory of the command
  bool timedOut = false;
};

// Sets a limit of the running process `pid` (soft and hard alike).
inline void limit(pid_t pid, int resource, rlim_t value) {
  const rlimit lim{value, value};
  ASSERT_EQ(::prlimit(pid, static_cast<__rlimit_resource>(resource), &lim, nullptr), 0)
      << std::strerror(errno);
}

class E2e : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    if (HasFatalFailure()) return;
    // A command that cannot run here at all exits with status 77 and says
    // why (a build pinned to a kernel this processor lacks): every case is
    // skipped with that reason. Asked once per suite.
    static const std::string cannotRun = [this] {
      const Outcome o = run({"x"});
      return o.status == 77 ? o.err : std::string();
    }();
    if (!cannotRun.empty()) GTEST_SKIP() << cannotRun;
  }

  void TearDown() override {
    if (!binDir_.empty()) removeTree(binDir_);
    Scratch::TearDown();
  }

  // Starts the command in the scratch directory with `args`.
  Child start(const std::vector<std::string>& args, const RunOptions& options) {
    Child child;
    child.options = options;
    if (options.unprivileged) {
      if (const std::string why = whyNoUnprivilegedRuns(); !why.empty()) {
        ADD_FAILURE() << "an unprivileged run, but " << why;
        return child;
      }
    }
    static int serial = 0;
    const std::string base = dir_ + "." + std::to_string(++serial);
    child.outPath = base + ".out";
    child.errPath = base + ".err";
    Command command;
    prepare(command, options.argv0, args, options.unprivileged, options.tracer, options.env);
    const char* workDir = dir_.c_str();
    const int outFd = sinkFd(options.out, options.outFd, child.outPath);
    const int errFd = sinkFd(options.err, options.errFd, child.errPath);
    const bool noRing = options.refuseRing || ringRefused();
    const struct rlimit openFiles = {options.openFiles, options.openFiles};
    child.pid = fork();
    if (child.pid == 0) {
      // Only system calls from here on.
      int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(nullFd, 0);
      // Descriptors are moved out of the way of 1 and 2 before placing them.
      const int o = outFd >= 0 ? fcntl(outFd, F_DUPFD_CLOEXEC, 10) : -1;
      const int e = errFd >= 0 ? fcntl(errFd, F_DUPFD_CLOEXEC, 10) : -1;
      if (o >= 0)
        dup2(o, 1);
      else
        ::close(1);
      if (e >= 0)
        dup2(e, 2);
      else
        ::close(2);
      if (chdir(workDir) != 0) _exit(126);
      // The system calls themselves: the C library's wrappers change the
      // ids of every thread in the process, in step, under a lock, and this
      // child has but one thread.
      if (options.unprivileged &&
          (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, 65534) != 0 ||
           syscall(SYS_setuid, 65534) != 0))
        _exit(126);
      if (noRing && !refuseRing()) _exit(125);
      for (const auto& [resource, value] : options.limits) {
        const struct rlimit lim = {value, value};
        if (setrlimit(static_cast<__rlimit_resource>(resource), &lim) != 0) _exit(123);
      }
      // With a limit, nothing but 0, 1 and 2 stays open: the test runner's
      // own descriptors would count.
      if (options.openFiles != 0 &&
          (syscall(SYS_close_range, 3, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &openFiles) != 0))
        _exit(124);
      exec(command);
    }
    if (child.pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    if (outFd >= 0 && options.out != Sink::Inherit) ::close(outFd);
    if (errFd >= 0 && options.err != Sink::Inherit) ::close(errFd);
    return child;
  }

  // Waits for the command, killing it when it outlives its limit.
  Finished wait(Child& child) {
    Finished f;
    if (child.pid < 0) return f;
    int status = 0;
    struct rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + child.options.limit;
    while (wait4(child.pid, &status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child.pid, SIGKILL);
        wait4(child.pid, &status, 0, &usage);
        f.timedOut = true;
        ADD_FAILURE() << "hashwick did not finish";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f.outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    f.maxRssKiB = usage.ru_maxrss;
    if (child.options.out == Sink::Capture) f.outcome.out = slurp(child.outPath);
    if (child.options.err == Sink::Capture) f.outcome.err = slurp(child.errPath);
    ::remove(child.outPath.c_str());
    ::remove(child.errPath.c_str());
    return f;
  }

  Finished runWith(const std::vector<std::string>& args, const RunOptions& options) {
    Child child = start(args, options);
    return wait(child);
  }

  // Runs the command with `args`, its argument zero being "hashwick" unless
  // given. `unprivileged` drops to nobody first.
  Outcome run(const std::vector<std::string>& args, bool unprivileged = false,
              const std::string& argv0 = "hashwick") {
    RunOptions options;
    options.unprivileged = unprivileged;
    options.argv0 = argv0;
    return runWith(args, options).outcome;
  }

  // Runs the command with `args`, held while it reads the FIFO `rel` (made
  // here, and held open for writing so that the command's open does not
  // wait): once the command has it open, `whileHeld` runs with its process
  // id; then the FIFO gives "hello\n" and its end.
  Finished runHeldOnFifo(const std::vector<std::string>& args, const std::string& rel,
                         const std::function<void(pid_t)>& whileHeld) {
    const std::string path = at(rel);
    fifo(rel);
    const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    Child child = start(args, RunOptions{});
    EXPECT_GE(waitUntilOpened(child.pid, path), 0);
    whileHeld(child.pid);
    EXPECT_EQ(::write(writer, "hello\n", 6), 6);
    ::close(writer);
    return wait(child);
  }

  // Peak memory of a run that holds nothing: what the process costs at all.
  long baselineRssKiB() { return runWith({"x"}, RunOptions{}).maxRssKiB; }

  // Wine refuses a prefix its user does not own.
  static const char* nobodyWinePrefix() { return std::getenv("HASHWICK_E2E_NOBODY_WINEPREFIX"); }
  // Why the command cannot run as nobody here, or "" if it can.
  static std::string whyNoUnprivilegedRuns() {
    if (geteuid() != 0)
      return "this case runs the command as a second user (uid 65534), which only root may "
             "do: run the suite as root to include it";
    if (target().windows() && nobodyWinePrefix() == nullptr)
      return "set HASHWICK_E2E_NOBODY_WINEPREFIX to a Wine prefix owned by nobody to run the "
             "command unprivileged under Wine";
    return "";
  }

  // Makes ready to run the command with `args`, directly, through the
  // launcher or through Wine;
  // `unprivileged` runs take the copy that nobody can reach.
  void prepare(Command& command, const std::string& argv0, const std::vector<std::string>& args,
               bool unprivileged, const std::string& tracer = "",
               const std::vector<std::string>& env = {}) {
    const Target& t = target();
    const std::string binary = unprivileged ? unprivilegedBinary() : t.binary;
    if (!tracer.empty()) {
      command.program = tracer;
      command.args = {tracer, binary};
    } else if (t.windows()) {
      // Wine passes the program's full path as argument zero, whatever is given.
      command.program = t.wine;
      command.args = {"wine", binary};
    } else if (!t.launcher.empty()) {
      command.program = t.launcher;
      command.args = {t.launcher, binary};
    } else {
      command.program = binary;
      command.args = {argv0};
    }
    command.args.insert(command.args.end(), args.begin(), args.end());
    const auto named = [](const std::string& setting, const char* variable) {
      const std::string name = setting.substr(0, setting.find('='));
      return std::strncmp(variable, name.c_str(), name.size()) == 0 && variable[name.size()] == '=';
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (t.windows() && unprivileged && std::strncmp(*e, "WINEPREFIX=", 11) == 0) continue;
      if (std::any_of(env.begin(), env.end(), [&](const std::string& s) { return named(s, *e); }))
        continue;
      command.env.emplace_back(*e);
    }
    for (const std::string& setting : env)
      if (setting.find('=') != std::string::npos) command.env.push_back(setting);
    if (t.windows() && unprivileged)
      command.env.push_back(std::string("WINEPREFIX=") + nobodyWinePrefix());
    if (!t.windows() && !t.launcher.empty()) command.env.push_back("QEMU_ARGV0=" + argv0);
    for (auto& a : command.args) command.argv.push_back(a.data());
    command.argv.push_back(nullptr);
    for (auto& e : command.env) command.envp.push_back(e.data());
    command.envp.push_back(nullptr);
  }

  // In a child: becomes the command.
  [[noreturn]] static void exec(const Command& command) {
    execve(command.program.c_str(), command.argv.data(), command.envp.data());
    _exit(127);
  }

 private:
  // A copy of the command that nobody can run, made on first use in a
  // folder beside the scratch directory.
  std::string unprivilegedBinary() {
    const std::string source = target().binary;
    const std::string name = source.substr(source.find_last_of('/') + 1);
    if (binDir_.empty()) {
      binDir_ = dir_ + ".bin";
      if (::mkdir(binDir_.c_str(), 0755) != 0 || ::chmod(binDir_.c_str(), 0755) != 0)
        ADD_FAILURE() << "mkdir " << binDir_ << ": " << std::strerror(errno);
      std::ifstream in(source, std::ios::binary);
      std::ofstream out(binDir_ + "/" + name, std::ios::binary);
      out << in.rdbuf();
      out.close();
      if (!in || !out || ::chmod((binDir_ + "/" + name).c_str(), 0755) != 0)
        ADD_FAILURE() << "could not copy " << source << " to " << binDir_;
    }
    return binDir_ + "/" + name;
  }

  std::string binDir_;  // where the unprivileged copy is, once made

  static int sinkFd(Sink sink, int given, const std::string& path) {
    switch (sink) {
      case Sink::Capture:
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      case Sink::Closed:
        return -1;
      case Sink::DevFull:
        return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      case Sink::BrokenPipe: {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        ::close(fds[0]);
        return fds[1];
      }
      case Sink::Inherit:
        return given;
    }
    return -1;
  }
};

}  // namespace e2e
