// SPDX-License-Identifier: MIT
// What a test learns of the command it started from Linux's /proc: whether
// the child runs the command yet, which descriptor it has a path open by,
// how far it has read one, how much memory it holds, and whether it waits
// in the kernel.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_scratch.h"
#include "e2e_target.h"

namespace e2e {

// Whether process `pid`, a child of the test, runs the command yet. Through
// a launcher the program is the emulator both before and after the exec
// (the test itself may run under it), so the command line tells. Wine
// starts the Windows program through loaders of its own: any program other
// than the test's means the child has run the command.
inline bool runsTheCommand(pid_t pid) {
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

// The descriptor by which process `pid` has `path` open, or -1.
inline int descriptorOf(pid_t pid, const std::string& path) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  int found = -1;
  if (DIR* d = ::opendir(fdDir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      char target[4096];
      const std::string link = fdDir + "/" + e->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path)
        found = std::atoi(e->d_name);
    }
    ::closedir(d);
  }
  return found;
}

// Waits until the command, started as process `pid`, has `path` open; its
// descriptor, or -1 if it never does. Descriptors the test process itself
// holds do not count, though the child has them until it runs the command.
inline int waitUntilOpened(pid_t pid, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (runsTheCommand(pid))
      if (const int fd = descriptorOf(pid, path); fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

// The read position of descriptor `fd` of process `pid`, or -1.
inline long long readPosition(pid_t pid, int fd) {
  const std::string info = slurp("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  return info.starts_with("pos:") ? std::atoll(info.c_str() + 4) : -1;
}

// A size in KiB that /proc/<pid>/status gives, such as "VmData", or -1.
inline long statusKiB(pid_t pid, const std::string& field) {
  const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\n" + field + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 2);
}

// Waits until process `pid` sleeps in the kernel (waiting for data, say)
// or has ended; whether it did within 20 seconds. A command held on a FIFO
// it has open sleeps only in its read of it.
inline bool waitUntilAsleep(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The state follows the command's name, in parentheses.
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(") ");
    if (end == std::string::npos) return true;  // gone
    const char state = stat[end + 2];
    if (state == 'S' || state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The child of process `pid` (a tracer) that runs the command, or -1 if
// none does within 20 seconds. (strace forks children of its own first, to
// try what the kernel can trace.)
inline pid_t childRunningTheCommand(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream children(slurp(path));
    for (pid_t child; children >> child;)
      if (runsTheCommand(child)) return child;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

// Waits until the file at `path` (a tracer's log, say) holds `text`;
// whether it did within 20 seconds.
inline bool waitUntilTold(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Waits until the file at `path` (a tracer's log) holds `text`, or process
// `pid`, a child of the test that writes it, has ended; whether it came to
// hold it. Bounded by `limit` only as a run is (nothing should take that
// long).
inline bool waitUntilToldOrEnded(const std::string& path, const std::string& text, pid_t pid,
                                 std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(") ");
    const bool ended = end == std::string::npos || stat[end + 2] == 'Z';
    if (slurp(path).find(text) != std::string::npos) return true;
    if (ended) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace e2e
