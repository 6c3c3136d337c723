// SPDX-License-Identifier: MIT
// What every run keeps to, as an observer outside the process sees it, on
// operands and on trees, on the scratch directory's file system and on a
// tmpfs of the test's own, with io_uring and (the suite's second pass)
// refused it:
//   - at most one file or directory of the tree is open at any moment
//     (inotify);
//   - no read of a file asks for or gives more than a chunk, 32 KiB, by a
//     system call (strace) or through the ring (the kernel's trace events);
//   - each write to standard output is one whole line, by a system call or
//     through the ring;
//   - a file's line goes out as soon as it is complete: before the next
//     file is read past its first chunk.
// Each run's output, diagnostics and exit status are compared exactly too.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conditions.h"
#include "digest.h"
#include "e2e_process.h"
#include "e2e_scratch.h"
#include "e2e_target.h"
#include "listing_reader.h"
#include "md5.h"
#include "proc_probes.h"
#include "refuse-ring.h"
#include "strace.h"
#include "text_digest.h"

namespace {

using namespace e2e;

constexpr long long kChunk = static_cast<long long>(hashwick::kChunkSize);

// ---- strace's log --------------------------------------------------------

// A system call as strace logged it, with -y (each descriptor followed by
// its path in angle brackets).
struct Call {
  std::string pid, name;
  std::vector<std::string> args;
  long long result = LLONG_MIN;  // LLONG_MIN where strace gave none
  std::string line;
};

// The arguments of a call, split at the commas outside strings, arrays and
// structures; `end` is left after the closing parenthesis.
std::vector<std::string> splitArguments(const std::string& text, std::size_t& end) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = end; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '[' || c == '{' || c == '(') {
      ++depth;
    } else if (c == ']' || c == '}' || (c == ')' && depth > 0)) {
      --depth;
    } else if (c == ')') {
      if (!current.empty() || !args.empty()) args.push_back(current);
      end = i + 1;
      return args;
    } else if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  end = text.size();
  return args;
}

// The calls of a log written with -f, a process's number before each; a
// call strace saw begin and end apart is joined again.
std::vector<Call> tracedCalls(const std::string& log) {
  std::vector<Call> calls;
  std::map<std::string, std::string> unfinished;  // by process
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    std::string rest = line.substr(line.find_first_not_of(' ', space));
    if (rest.starts_with("---") || rest.starts_with("+++")) continue;
    if (const std::size_t cut = rest.find(" <unfinished ...>"); cut != std::string::npos) {
      unfinished[pid] = rest.substr(0, cut);
      continue;
    }
    if (rest.starts_with("<... ")) {
      const std::size_t resumed = rest.find("resumed>");
      if (resumed == std::string::npos) continue;
      rest = unfinished[pid] + rest.substr(resumed + 8);
      unfinished.erase(pid);
    }
    const std::size_t open = rest.find('(');
    if (open == std::string::npos) continue;
    Call call;
    call.pid = pid;
    call.name = rest.substr(0, open);
    call.line = line;
    std::size_t end = open + 1;
    call.args = splitArguments(rest, end);
    const std::size_t equals = rest.find("= ", end);
    if (equals != std::string::npos && rest[equals + 2] != '?')
      call.result = std::atoll(rest.c_str() + equals + 2);
    calls.push_back(std::move(call));
  }
  return calls;
}

// The path strace gave a descriptor argument ("3</a/b>": "/a/b").
std::string pathOf(const std::string& arg) {
  const std::size_t open = arg.find('<');
  if (open == std::string::npos || !arg.ends_with('>')) return "";
  return arg.substr(open + 1, arg.size() - open - 2);
}

// The bytes of a string as strace quotes it; `whole` tells whether strace
// gave all of them (it ends a string it cut short with "...").
std::string unquoted(const std::string& arg, bool& whole) {
  std::string out;
  whole = false;
  if (!arg.starts_with('"')) return out;
  std::size_t i = 1;
  for (; i < arg.size() && arg[i] != '"'; ++i) {
    if (arg[i] != '\\' || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    const char e = arg[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case 'x':
        out += static_cast<char>(std::strtol(arg.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
        break;
      default:
        if (e >= '0' && e <= '7') {
          int value = 0, digits = 0;
          for (; digits < 3 && i < arg.size() && arg[i] >= '0' && arg[i] <= '7'; ++digits, ++i)
            value = value * 8 + (arg[i] - '0');
          --i;
          out += static_cast<char>(value);
        } else {
          out += e;  // \\ and \"
        }
    }
  }
  whole = i < arg.size() && arg.compare(i, 4, "\"...") != 0;
  return out;
}

// The fields `key` ("iov_len=", "iov_base=") of an array of structures, in
// order, outside the strings.
std::vector<std::string> fields(const std::string& arg, const std::string& key) {
  std::vector<std::string> out;
  bool quoted = false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (quoted) {
      if (arg[i] == '\\')
        ++i;
      else if (arg[i] == '"')
        quoted = false;
      continue;
    }
    if (arg[i] == '"') {
      quoted = true;
    } else if (arg.compare(i, key.size(), key) == 0) {
      std::size_t end = i + key.size();
      const std::size_t start = end;
      for (bool inString = false; end < arg.size(); ++end) {
        if (inString && arg[end] == '\\') {
          ++end;
        } else if (arg[end] == '"') {
          inString = !inString;
        } else if (!inString && (arg[end] == ',' || arg[end] == '}')) {
          break;
        }
      }
      out.push_back(arg.substr(start, end - start));
      i = end - 1;
    }
  }
  return out;
}

// What a read asks for: its count, or the sum of its buffers' lengths.
long long asked(const Call& call) {
  if (call.name == "read" || call.name == "pread64")
    return call.args.size() > 2 ? std::atoll(call.args[2].c_str()) : LLONG_MAX;
  long long total = 0;
  if (call.args.size() > 1)
    for (const std::string& len : fields(call.args[1], "iov_len="))
      total += std::atoll(len.c_str());
  return total;
}

// The data of a write or a read, as far as strace gave it; `whole` tells
// whether it gave all of it.
std::string data(const Call& call, bool& whole) {
  if (call.args.size() < 2) return whole = false, "";
  if (call.name == "write" || call.name == "pwrite64" || call.name == "read" ||
      call.name == "pread64")
    return unquoted(call.args[1], whole);
  std::string out;
  whole = true;
  for (const std::string& base : fields(call.args[1], "iov_base=")) {
    bool all = false;
    out += unquoted(base, all);
    whole = whole && all;
  }
  return out;
}

// The offset a read names, or -1 for one at the descriptor's position.
long long offsetOf(const Call& call) {
  if ((call.name == "pread64" || call.name == "preadv" || call.name == "preadv2") &&
      call.args.size() > 3)
    return std::atoll(call.args[3].c_str());
  return -1;
}

const char* const kReads = "read,pread64,readv,preadv,preadv2";
const char* const kWrites = "write,writev,pwrite64,pwritev,pwritev2";

// ---- inotify --------------------------------------------------------------

// The files and directories of a tree open at once, as inotify tells of
// opens and closes, read by a thread of its own while a run goes on: each
// directory of the tree is watched. A directory's open is told twice, by
// its parent with its name and by its own watch without one: it counts
// once, by its own watch. (Opens with O_PATH are not told, and do not
// count.)
class OpenFiles {
 public:
  explicit OpenFiles(const std::string& root) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (fd_ < 0 || stop_ < 0) {
      ADD_FAILURE() << "inotify: " << std::strerror(errno);
      return;
    }
    watch(root);
    // The watching's own opens of the directories come before the run.
    drain();
    open_.clear();
    most = opens = 0;
    mostOpen.clear();
    reader_ = std::thread([this] { read(); });
  }
  ~OpenFiles() {
    finish();
    if (fd_ >= 0) ::close(fd_);
    if (stop_ >= 0) ::close(stop_);
  }

  // Reads what is left once the run is over (every event is queued by
  // the time its process has ended) and stops.
  void finish() {
    if (!reader_.joinable()) return;
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    reader_.join();
  }

  std::size_t most = 0;                 // the most open at once
  std::multiset<std::string> mostOpen;  // which, the first time
  std::size_t opens = 0;
  bool overflowed = false;

 private:
  void watch(const std::string& dir) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(),
                                       IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_ONLYDIR);
    if (wd < 0) {
      ADD_FAILURE() << "inotify_add_watch " << dir << ": " << std::strerror(errno);
      return;
    }
    dirs_[wd] = dir;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> below;
    while (const dirent* e = ::readdir(d))
      if (e->d_type == DT_DIR && std::strcmp(e->d_name, ".") != 0 &&
          std::strcmp(e->d_name, "..") != 0)
        below.push_back(dir + "/" + e->d_name);
    ::closedir(d);
    for (const std::string& sub : below) watch(sub);
  }

  void read() {
    pollfd fds[] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      drain();
      if (fds[1].revents & POLLIN) break;
    }
    drain();
  }

  void drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if (event->wd == -1 || (event->mask & IN_Q_OVERFLOW)) {
          overflowed = true;
          continue;
        }
        const auto dir = dirs_.find(event->wd);
        if (dir == dirs_.end()) continue;
        const bool named = event->len > 0 && event->name[0] != '\0';
        if (named && (event->mask & IN_ISDIR)) continue;  // told by its own watch
        const std::string name = named ? dir->second + "/" + event->name : dir->second;
        if (event->mask & IN_OPEN) {
          open_.insert(name);
          ++opens;
          if (open_.size() > most) {
            most = open_.size();
            mostOpen = open_;
          }
        }
        if (event->mask & (IN_CLOSE_NOWRITE | IN_CLOSE_WRITE))
          if (const auto it = open_.find(name); it != open_.end()) open_.erase(it);
      }
    }
  }

  int fd_ = -1, stop_ = -1;
  std::map<int, std::string> dirs_;
  std::multiset<std::string> open_;
  std::thread reader_;
};

// ---- the kernel's trace events of io_uring --------------------------------

// io_uring's submissions and completions as the kernel's trace events tell
// of them, in an instance of the tracing file system of the test's own (so
// that tests running side by side do not share it), for one process: its
// own submissions and those of its io_uring threads, and their completions.
class RingEvents {
 public:
  static constexpr const char* kTracing = "/sys/kernel/tracing";

  // Why the events cannot be had here, or "" if they can.
  static std::string whyNot() {
    if (::geteuid() != 0) return "reading the kernel's trace events needs root";
    const std::string events = std::string(kTracing) + "/events/io_uring";
    if (::access(events.c_str(), F_OK) != 0 &&
        ::mount("nodev", kTracing, "tracefs", 0, nullptr) != 0 && errno != EBUSY)
      return std::string("tracefs would not mount at ") + kTracing + ": " + std::strerror(errno);
    if (::access(events.c_str(), F_OK) != 0)
      return "this kernel has no io_uring trace events (tracefs, CONFIG_FTRACE)";
    for (const char* event : kEvents)
      if (::access((events + "/" + event).c_str(), F_OK) != 0)
        return std::string("this kernel has no trace event ") + event + " (Linux 5.19 and later)";
    return "";
  }

  RingEvents() {
    static int serial = 0;
    dir_ = std::string(kTracing) + "/instances/hashwick-rules-" + std::to_string(::getpid()) + "-" +
           std::to_string(++serial);
    if (::mkdir(dir_.c_str(), 0700) != 0) {
      ADD_FAILURE() << "mkdir " << dir_ << ": " << std::strerror(errno);
      dir_.clear();
      return;
    }
    // One clock for every processor: the events come out in their order.
    set("trace_clock", "mono");
    set("buffer_size_kb", "2048");
  }
  ~RingEvents() {
    if (dir_.empty()) return;
    for (const char* event : kEvents) set(std::string("events/io_uring/") + event + "/enable", "0");
    if (::rmdir(dir_.c_str()) != 0)
      ADD_FAILURE() << "rmdir " << dir_ << ": " << std::strerror(errno);
  }

  // Records the events of process `pid` from now on.
  void follow(pid_t pid) {
    const std::string p = std::to_string(pid);
    const std::string filter =
        "common_pid == " + p + " || comm == \"iou-wrk-" + p + "\" || comm == \"iou-sqp-" + p + "\"";
    for (const char* event : kEvents) {
      set(std::string("events/io_uring/") + event + "/filter", filter);
      set(std::string("events/io_uring/") + event + "/enable", "1");
    }
    set("tracing_on", "1");
  }

  // Stops recording; what was recorded.
  std::string stop() {
    set("tracing_on", "0");
    return slurp(dir_ + "/trace");
  }

 private:
  static constexpr const char* kEvents[] = {"io_uring_submit_req", "io_uring_complete"};

  void set(const std::string& file, const std::string& value) {
    const std::string path = dir_ + "/" + file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool done =
        fd >= 0 && ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    if (!done)
      ADD_FAILURE() << "writing " << value << " to " << path << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }

  std::string dir_;
};

// A request of the ring, from its submission to its completion.
struct RingOp {
  std::string opcode;
  long long result = LLONG_MIN;  // LLONG_MIN until it completes
  std::string submitted;         // the event's line
};

// The requests a trace of RingEvents tells of, in the order they were
// submitted, each paired with its completion by its ring and request;
// `lost` is set where the trace lost events.
std::vector<RingOp> ringOps(const std::string& trace, bool& lost) {
  std::vector<RingOp> ops;
  std::map<std::string, std::deque<std::size_t>> pending;  // by ring and request
  lost = false;
  auto field = [](const std::string& line, const std::string& name) {
    const std::size_t at = line.find(name + " ");
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + name.size() + 1;
    return line.substr(start, line.find(',', start) - start);
  };
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("LOST") != std::string::npos && line.find("EVENTS") != std::string::npos)
      lost = true;
    // "# entries-in-buffer/entries-written: 12/12": fewer kept than written.
    if (const std::size_t at = line.find("entries-written: "); at != std::string::npos) {
      const char* counts = line.c_str() + at + 17;
      char* slash = nullptr;
      const long kept = std::strtol(counts, &slash, 10);
      if (*slash == '/' && kept != std::strtol(slash + 1, nullptr, 10)) lost = true;
    }
    const bool submit = line.find(": io_uring_submit_req: ") != std::string::npos;
    const bool complete = line.find(": io_uring_complete: ") != std::string::npos;
    if (!submit && !complete) continue;
    const std::string key = field(line, "ring") + "/" + field(line, "req");
    if (submit) {
      pending[key].push_back(ops.size());
      ops.push_back({field(line, "opcode"), LLONG_MIN, line});
    } else if (auto it = pending.find(key); it != pending.end() && !it->second.empty()) {
      ops[it->second.front()].result = std::atoll(field(line, "result").c_str());
      it->second.pop_front();
    }
  }
  return ops;
}

// ---- the fixture ---------------------------------------------------------

// Where the tree is: the scratch directory's file system (which may itself
// be a tmpfs), or a tmpfs mounted for the test.
enum class Place { Scratch, Tmpfs };
void PrintTo(Place place, std::ostream* os) {
  *os << (place == Place::Scratch ? "the scratch directory" : "a tmpfs");
}

// Where standard output goes: a regular file, or a stream (where lines may
// go out through the ring).
enum class Out { File, Pipe };
const char* nameOf(Out out) { return out == Out::File ? "to a file" : "to a pipe"; }

// A run of the command and what it must give.
struct Case {
  std::string what;
  std::vector<std::string> args;
  Outcome expected;
};

// Each case with standard output to a file and to a pipe.
std::vector<std::pair<Case, Out>> withOutputs(const std::vector<Case>& cases) {
  std::vector<std::pair<Case, Out>> out;
  for (const Case& c : cases)
    for (const Out o : {Out::File, Out::Pipe}) out.emplace_back(c, o);
  return out;
}

class Rules : public Traced, public testing::WithParamInterface<Place> {
 protected:
  void SetUp() override {
    Traced::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    SKIP_UNDER_WINE("Wine opens, reads and writes on the program's behalf, by rules of its own");
    if (GetParam() == Place::Tmpfs) {
      if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
      dir("m");
      if (::mount("tmpfs", at("m").c_str(), "tmpfs", 0, "size=600m,mode=0755") != 0)
        GTEST_SKIP() << "a tmpfs would not mount here: " << std::strerror(errno);
      mounted_ = true;
      base_ = "m/";
    }
  }

  void TearDown() override {
    if (mounted_ && ::umount2(at("m").c_str(), MNT_DETACH) != 0)
      ADD_FAILURE() << "umount " << at("m") << ": " << std::strerror(errno);
    Traced::TearDown();
  }

  // The absolute path of `rel`, as the command's descriptors show it.
  std::string real(const std::string& rel) {
    char path[PATH_MAX];
    EXPECT_NE(::realpath(at(rel).c_str(), path), nullptr) << rel;
    return path;
  }

  // The tree the rules are watched on, made at `root`: some 300 small
  // files, of none to 32 KiB, in five directories, subdirectories sorted
  // among the files (a < big < d1 < d2 < d3 < p; a < m < p), and five of
  // 200 KiB in big/, to be read side by side. Names of many lengths, so
  // that a write of two lines is not one line's length. The listing of
  // the tree, and of its files as operands, in the walk's order.
  std::vector<Case> treeCases(const std::string& root) {
    listing_reader::Tree tree;
    tree.dirs = {"big", "d1", "d1/m", "d2", "d3"};
    const char* const places[] = {"", "d1/", "d1/m/", "d2/", "d3/"};
    for (int i = 0; i < 300; ++i) {
      const std::size_t size = i == 1 ? 32768 : i == 2 ? 32767 : (i * 7919) % 32769;
      std::string content(size, '\0');
      for (std::size_t j = 0; j < size; ++j) content[j] = static_cast<char>('a' + (i + j) % 26);
      tree.files.emplace_back(std::string(places[i % 5]) + (i % 2 ? "a" : "p") + std::to_string(i) +
                                  std::string(i % 11, '_'),
                              std::move(content));
    }
    for (int i = 0; i < 5; ++i)
      tree.files.emplace_back("big/l" + std::to_string(i),
                              std::string(200 * 1024, static_cast<char>('A' + i)));
    dir(root);
    for (const std::string& d : tree.dirs) dir(root + "/" + d);
    for (const auto& [path, content] : tree.files) file(root + "/" + path, content);

    std::string listing = root + "\n", lines;
    std::vector<std::string> operands;
    for (const auto& line : listing_reader::expectedFiles(tree, '/', textDigest)) {
      listing += line.name + ":" + line.digest + "\n";
      operands.push_back(root + "/" + line.name);
      lines += named(line.digest, operands.back());
    }
    return {{"tree", {"-r", root}, {listing, "", 0}}, {"operands", operands, {lines, "", 0}}};
  }

  // Runs the command with its standard output to a file or to a pipe (read
  // by a thread of the test's while the run goes on); `started`, if given,
  // runs with its process id once it has started.
  Finished runTo(Out out, const std::vector<std::string>& args, RunOptions options,
                 const std::function<void(pid_t)>& started = {}) {
    int fds[2] = {-1, -1};
    std::string piped;
    std::thread reader;
    if (out == Out::Pipe) {
      EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      options.out = Sink::Inherit;
      options.outFd = fds[1];
      reader = std::thread([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
          piped.append(buffer, static_cast<std::size_t>(n));
      });
    }
    Child child = start(args, options);
    if (fds[1] >= 0) ::close(fds[1]);
    if (started && child.pid > 0) started(child.pid);
    Finished f = wait(child);
    if (out == Out::Pipe) {
      reader.join();  // the pipe's end: the command and its tracer are gone
      ::close(fds[0]);
      f.outcome.out = piped;
    }
    return f;
  }

  // Runs the command held until `whileHeld` has had its process id, and
  // then let go: through a script that waits on a FIFO before it becomes
  // the command, with the same process id. (The FIFO is held open for
  // writing all along, so that neither side's open waits.)
  Finished runHeld(Out out, const std::vector<std::string>& args,
                   const std::function<void(pid_t)>& whileHeld) {
    const std::string fifo = at("go"), script = at("held.sh");
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    file("held.sh", "#!/bin/sh\nread go < '" + fifo + "'\nexec \"$@\"\n");
    EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
    const int go = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(go, 0);
    Finished f = runTo(out, args, RunOptions{.tracer = script}, [&](pid_t pid) {
      whileHeld(pid);
      EXPECT_EQ(::write(go, "go\n", 3), 3);
    });
    ::close(go);
    return f;
  }

  // Runs each of the tree's cases (treeCases) with standard output to a
  // file and to a pipe, under strace with `options` (what it traces, and
  // how), checks the run's outcome, and hands `check` that outcome and the
  // calls strace logged.
  void eachTreeCaseTraced(
      const std::string& options,
      const std::function<void(const Outcome&, const std::vector<Call>&)>& check) {
    if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
    const std::string trace = at("trace");
    for (const auto& [run, out] : withOutputs(treeCases(base_ + "t"))) {
      SCOPED_TRACE(run.what + ", " + nameOf(out));
      const std::string wrapper = straced("-o '" + trace + "' " + options);
      const Outcome o = runTo(out, run.args, RunOptions{.tracer = wrapper}).outcome;
      EXPECT_EQ(o, run.expected);
      check(o, tracedCalls(slurp(trace)));
    }
  }

  std::string base_;  // where the trees are made: "" or "m/", the tmpfs
  bool mounted_ = false;
};

// The lines of `text`, each with its line feed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1);
    out.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return out;
}

// Reads the pipe `fd` into `got` until it holds `size` bytes or the pipe's
// end; 20 seconds at most.
void readPipe(int fd, std::string& got, std::size_t size) {
  pollfd readable = {fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
    if (::poll(&readable, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// At most one file or directory of the tree is open at a time, reading it
// as a tree or its files as operands, small ones and large ones alike.
TEST_P(Rules, AtMostOneFileOfTheTreeOpenAtATime) {
  const std::vector<Case> cases = treeCases(base_ + "t");
  for (const auto& [run, out] : withOutputs(cases)) {
    SCOPED_TRACE(run.what + ", " + nameOf(out));
    OpenFiles open(real(base_ + "t"));
    const Finished f = runTo(out, run.args, RunOptions{});
    open.finish();
    EXPECT_EQ(f.outcome, run.expected);
    EXPECT_FALSE(open.overflowed) << "inotify lost events: its queue overflowed";
    EXPECT_GT(open.opens, 300u);
    std::string which;
    for (const std::string& name : open.mostOpen) which += "\n  " + name;
    EXPECT_LE(open.most, 1u) << "open at once:" << which;
  }
}

// No read system call on a file of the tree, or an operand, asks for or
// gives more than a chunk: not a small file's, not a large file's read side
// by side with others; and no file's bytes are read twice. (strace's -y
// names the file of each descriptor.)
TEST_P(Rules, EveryReadOfAFileAChunkAtMost) {
  const std::string options = "-y -v -s 4 -e trace=" + std::string(kReads);
  eachTreeCaseTraced(options, [&](const Outcome&, const std::vector<Call>& calls) {
    const std::string tree = real(base_ + "t") + "/";
    std::size_t reads = 0, over = 0;
    std::string first;
    std::map<std::string, long long> got;  // bytes read, by file
    for (const Call& call : calls) {
      if (call.args.empty() || !pathOf(call.args[0]).starts_with(tree)) continue;
      ++reads;
      if (call.result > 0) got[pathOf(call.args[0])] += call.result;
      if (asked(call) > kChunk || call.result > kChunk) {
        if (over++ < 5) first += "\n  " + call.line;
      }
    }
    EXPECT_EQ(over, 0u) << "reads of more than " << kChunk << " bytes, of " << reads << ":"
                        << first;
    // And each file once: no byte of it read twice.
    for (const auto& [path, bytes] : got) {
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(bytes, static_cast<long long>(st.st_size)) << path << " read in all";
    }
    // Every file is read by system calls, the ring or not.
    EXPECT_GT(reads, 300u);
  });
}

// Each write system call to standard output is one whole line, and they are
// all the output.
TEST_P(Rules, EachWriteToStandardOutputOneLine) {
  const std::string options = "-y -v -s 1000000 -e trace=" + std::string(kWrites);
  eachTreeCaseTraced(options, [](const Outcome& o, const std::vector<Call>& calls) {
    std::vector<std::string> written;
    std::size_t wrong = 0;
    std::string first;
    for (const Call& call : calls) {
      if (call.args.empty() || !call.args[0].starts_with("1<")) continue;
      bool whole = false;
      const std::string bytes = data(call, whole);
      written.push_back(bytes);
      const bool oneLine = whole && call.result == static_cast<long long>(bytes.size()) &&
                           bytes.ends_with('\n') &&
                           std::count(bytes.begin(), bytes.end(), '\n') == 1;
      if (!oneLine && wrong++ < 3) first += "\n  " + call.line.substr(0, 300);
    }
    EXPECT_EQ(wrong, 0u) << "writes of other than one line, of " << written.size() << ":" << first;
    // No line goes through the ring: the writes are the whole output.
    std::string all;
    for (const std::string& w : written) all += w;
    EXPECT_TRUE(all == o.out) << "the writes are not the output";
  });
}

// Through the ring too, as the kernel's trace events tell: every read's
// result is a chunk at most, and every write's exactly one line of the
// output, the lines in their order, one write each. (Today neither a file
// nor a line goes through the ring, so none may be seen at all; any that
// comes must keep the rules.)
TEST_P(Rules, ThroughTheRingReadsAChunkAtMostWritesALineEach) {
  if (!kBuiltWithRing) GTEST_SKIP() << "built without io_uring (no liburing-dev)";
  if (ringRefused()) GTEST_SKIP() << "io_uring is refused in this pass";
  if (machineRefusesRing()) GTEST_SKIP() << "io_uring is refused on this machine";
  if (launcher() != nullptr) GTEST_SKIP() << "the trace would be the emulator's";
  if (const std::string why = RingEvents::whyNot(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Case> cases = treeCases(base_ + "t");
  for (const auto& [run, out] : withOutputs(cases)) {
    SCOPED_TRACE(run.what + ", " + nameOf(out));
    RingEvents events;
    const Finished f = runHeld(out, run.args, [&](pid_t pid) { events.follow(pid); });
    const std::string trace = events.stop();
    EXPECT_EQ(f.outcome, run.expected);
    bool lost = false;
    const std::vector<RingOp> ops = ringOps(trace, lost);
    EXPECT_FALSE(lost) << "the trace lost events";
    std::vector<std::string> lines = linesOf(f.outcome.out), written;
    std::size_t line = 0, reads = 0, wrong = 0;
    std::string first;
    auto fault = [&](const std::string& what, const RingOp& op) {
      if (wrong++ < 5)
        first += "\n  " + what + ": " + op.submitted.substr(op.submitted.find_first_not_of(' '));
    };
    for (const RingOp& op : ops) {
      const bool read = op.opcode.starts_with("READ"), write = op.opcode.starts_with("WRITE");
      if (!read && !write) continue;
      if (op.result == LLONG_MIN) {
        fault("never completed", op);
      } else if (read) {
        ++reads;
        if (op.result > kChunk) fault("read " + std::to_string(op.result), op);
      } else {
        // The next line of this length: those between went out by system
        // calls.
        std::size_t next = line;
        while (next < lines.size() && static_cast<long long>(lines[next].size()) != op.result)
          ++next;
        if (next == lines.size()) {
          fault("wrote " + std::to_string(op.result) + ", no line's length after line " +
                    std::to_string(line),
                op);
        } else {
          written.push_back(lines[next]);
          line = next + 1;
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "of " << reads << " reads and " << written.size() + wrong
                         << " writes through the ring:" << first;
  }
}

// A file's line goes out as soon as it is complete, also where a large file
// comes next (64 MiB, in the page cache): the small file's line is in the
// pipe of standard output by the time the large file is read past its first
// chunk (past its second where the two are read side by side, and the
// other file's last part comes with the large one's second), whichever way its lines and chunks go
// (by system calls or through the ring). A run under strace finds that read; a second run is
// stopped right after it (strace injects SIGSTOP), the pipe is read, and the run let go on. (The
// stop, not the size, decides: a larger file only makes the runs longer, each of its reads traced.)
// The large file's first chunk is of 'a's, the rest of 'b's: a read past the chunk shows them, or
// names its offset.
TEST_P(Rules, LineOutBeforeTheNextFileIsReadPastItsFirstChunk) {
  if (const std::string why = whyNoTracer(); !why.empty()) GTEST_SKIP() << why;
  const std::string root = base_ + "n";
  dir(root);
  const std::string small = "hello\n";
  file(root + "/a", small);
  {
    const int fd = ::open(at(root + "/b").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(1 << 20, 'b');
    std::fill_n(block.begin(), kChunk, 'a');
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
      if (i == 0) std::fill_n(block.begin(), kChunk, 'b');
    }
    ::close(fd);
  }
  // Read once, into the page cache, for its digest.
  hashwick::Md5 md5;
  {
    const int fd = ::open(at(root + "/b").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
      md5.update(buffer.data(), n);
    ::close(fd);
  }
  const std::string big = hashwick::digestText(md5.finish());
  const std::string bigPath = real(root + "/b");
  // A file of two chunks, read side by side with the large one: its line
  // comes with the round that reads its last part.
  const std::string two(kChunk + 1000, 'c');
  file(root + "-c", two);
  const struct {
    std::string what;
    std::vector<std::string> args;
    std::string before, after;  // the output up to the small file's line, and the rest
    long long chunks;           // of the large file read before that line is due
  } cases[] = {
      {"tree", {"-r", root}, root + "\na:" + kHello + "\n", "b:" + big + "\n", 1},
      {"operands",
       {root + "/a", root + "/b"},
       named(kHello, root + "/a"),
       named(big, root + "/b"),
       1},
      {"operands side by side",
       {root + "-c", root + "/b"},
       named(textDigest(two), root + "-c"),
       named(big, root + "/b"),
       2},
  };
  const std::string trace = at("trace");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Which read is the first past the large file's first chunk: its system
    // call, and the how manyth of that call's in its process.
    const std::string untouched =
        straced("-o '" + trace + "' -y -s 4 -e trace=" + std::string(kReads));
    ASSERT_EQ(runWith(c.args, RunOptions{.tracer = untouched}).outcome,
              (Outcome{c.before + c.after, "", 0}));
    std::string call;
    int nth = 0;
    {
      std::map<std::pair<std::string, std::string>, int> seen;
      for (const Call& read : tracedCalls(slurp(trace))) {
        const int count = ++seen[{read.pid, read.name}];
        if (read.args.empty() || pathOf(read.args[0]) != bigPath || read.result <= 0) continue;
        bool whole = false;
        const std::string bytes = data(read, whole);
        const long long offset = offsetOf(read);
        if (offset >= 0 ? offset + read.result > c.chunks * kChunk
                        : read.result > kChunk || bytes.starts_with('b')) {
          call = read.name;
          nth = count;
          break;
        }
      }
    }
    ASSERT_NE(nth, 0) << "no system call read " << bigPath << " past its first chunk";

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::unlink(trace.c_str());
    const std::string stopping =
        straced("-o '" + trace + "' -y -e trace=" + call + " -e inject=" + call +
                ":signal=SIGSTOP:when=" + std::to_string(nth));
    Child child =
        start(c.args, RunOptions{.out = Sink::Inherit, .outFd = fds[1], .tracer = stopping});
    ::close(fds[1]);
    const pid_t command = childRunningTheCommand(child.pid);
    ASSERT_GT(command, 0);
    ASSERT_TRUE(waitUntilTold(trace, "--- stopped by SIGSTOP ---"));
    EXPECT_NE(nthCall(slurp(trace), call + "(", nth).find(bigPath), std::string::npos)
        << "stopped elsewhere:\n"
        << slurp(trace);
    // What the pipe holds while the command stands still: the lines before,
    // there already (a write through the ring may still be on its way).
    std::string got;
    readPipe(fds[0], got, c.before.size());
    EXPECT_EQ(got, c.before) << "by the time " << call << " #" << nth
                             << " read the large file past its first chunk";
    EXPECT_EQ(::kill(command, SIGCONT), 0);
    readPipe(fds[0], got, std::string::npos);
    ::close(fds[0]);
    Finished f = wait(child);
    f.outcome.out = got;
    EXPECT_EQ(f.outcome, (Outcome{c.before + c.after, "", 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(On, Rules, testing::Values(Place::Scratch, Place::Tmpfs),
                         [](const testing::TestParamInfo<Place>& info) {
                           return info.param == Place::Scratch ? "Scratch" : "Tmpfs";
                         });

}  // namespace
