// The end-to-end harness: runs the built command in a scratch directory and
// captures standard output, standard error, exit status and peak memory.
//
// Built with HASHWICK_WINE (the wine program) and HASHWICK_BINARY naming
// hashwick.exe, it runs the command through Wine. Unprivileged runs then
// need a Wine prefix owned by nobody, named by the environment variable
// HASHWICK_E2E_NOBODY_WINEPREFIX.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct Outcome {
  std::string out;
  std::string err;
  int status;
  bool operator==(const Outcome& o) const {
    return out == o.out && err == o.err && status == o.status;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "status " << o.status << "\n--- stdout ---\n"
            << o.out << "--- stderr ---\n"
            << o.err;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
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
  std::chrono::seconds limit{60};  // nothing the command does may take longer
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

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hashwick-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);  // the unprivileged runs must reach it
  }

  void TearDown() override {
    // Make everything removable again first (tests take permissions away).
    nftw(
        dir_.c_str(),
        [](const char* path, const struct stat* st, int, struct FTW*) {
          if (S_ISDIR(st->st_mode)) ::chmod(path, 0755);
          return 0;
        },
        16, FTW_PHYS);
    nftw(
        dir_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

  std::string at(const std::string& rel) const { return dir_ + "/" + rel; }

  void file(const std::string& rel, const std::string& content) {
    std::ofstream(at(rel), std::ios::binary) << content;
  }
  void dir(const std::string& rel) { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }
  void link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }
  void fifo(const std::string& rel) { ASSERT_EQ(::mkfifo(at(rel).c_str(), 0644), 0) << rel; }
  // A Unix socket file: opening it fails with ENXIO, even for root.
  void socketFile(const std::string& rel) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = at(rel);
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  // Starts the command in the scratch directory with `args`.
  Child start(const std::vector<std::string>& args, const RunOptions& options) {
    Child child;
    child.options = options;
    if (options.unprivileged && geteuid() != 0) {
      ADD_FAILURE() << "unprivileged runs need root to drop privileges";
      return child;
    }
    static int serial = 0;
    const std::string base = dir_ + "." + std::to_string(++serial);
    child.outPath = base + ".out";
    child.errPath = base + ".err";
    const int outFd = sinkFd(options.out, options.outFd, child.outPath);
    const int errFd = sinkFd(options.err, options.errFd, child.errPath);
    child.pid = fork();
    if (child.pid == 0) {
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
      if (chdir(dir_.c_str()) != 0) _exit(126);
      if (options.unprivileged &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
#ifdef HASHWICK_WINE
      if (options.unprivileged) setenv("WINEPREFIX", nobodyWinePrefix(), 1);
#endif
      exec(options.argv0, args);
    }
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

  // Wine refuses a prefix its user does not own.
  static const char* nobodyWinePrefix() { return std::getenv("HASHWICK_E2E_NOBODY_WINEPREFIX"); }
  static bool canRunUnprivileged() {
#ifdef HASHWICK_WINE
    return nobodyWinePrefix() != nullptr;
#else
    return true;
#endif
  }

  std::string dir_;

  // In a child: becomes the command, directly or through Wine.
  [[noreturn]] static void exec(const std::string& argv0, const std::vector<std::string>& args) {
    std::vector<char*> argv;
#ifdef HASHWICK_WINE
    (void)argv0;
    const char* program = HASHWICK_WINE;
    argv.push_back(const_cast<char*>("wine"));
    argv.push_back(const_cast<char*>(HASHWICK_BINARY));
#else
    const char* program = HASHWICK_BINARY;
    // HASHWICK_E2E_LAUNCHER: an emulator that runs the command, such as
    // qemu-x86_64 (with QEMU_CPU set) to try the paths of another processor.
    if (const char* launcher = std::getenv("HASHWICK_E2E_LAUNCHER")) {
      setenv("QEMU_ARGV0", argv0.c_str(), 1);
      program = launcher;
      argv.push_back(const_cast<char*>(launcher));
      argv.push_back(const_cast<char*>(HASHWICK_BINARY));
    } else {
      argv.push_back(const_cast<char*>(argv0.c_str()));
    }
#endif
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }

 private:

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
