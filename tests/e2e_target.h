// SPDX-License-Identifier: MIT
// What the end-to-end and fault suites run, and what they expect of it,
// chosen at run time (see Target): the build's own command directly,
// another build of it (a pinned one, say) or the command through an
// emulator such as qemu, or the Windows build through Wine, which has its
// own separator, reasons and missing cases. Beside it, the digests and
// texts the suites expect.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace e2e {

// Digests of the fixture contents and texts the suites use.
inline constexpr const char* kEmpty = "d41d8cd98f00b204e9800998ecf8427e";      // "", empty files
inline constexpr const char* kHello = "b1946ac92492d2347c6235b4d2611184";      // "hello\n"
inline constexpr const char* kA = "60b725f10c9c85c70d97880dfe8191b3";          // "a\n"
inline constexpr const char* kB = "3b5d5c3712955042212316173ccf37be";          // "b\n"
inline constexpr const char* kC = "2cd6ee2c70b0bde53fbe6cac3c8b8bb1";          // "c\n"
inline constexpr const char* kE = "9ffbf43126e33be52cd2bf7e01d627f9";          // "e\n"
inline constexpr const char* kTextD = "8277e0910d750195b448797616e091ad";      // "d"
inline constexpr const char* kTextNope = "4101bef8794fed986e95dfb54850c68b";   // "nope"
inline constexpr const char* kTextDashR = "dca90348d03e2bdb52ad4cc669a23ebd";  // "-r"
inline constexpr const char* kTextDash = "336d5ebc5436534e61d16e63ddfca327";   // "-"
inline constexpr const char* kTextPF = "db25c8fc7b8fd79f25e19e4a2a92a62d";     // "p/f"

inline constexpr const char* kUsage = "usage: hashwick [-r] <string|file|dir> [more...]\n";

// A line of the listing of two or more operands: digest, two spaces, name.
inline std::string named(const std::string& digest, const std::string& name) {
  return digest + "  " + name + "\n";
}

// The digest of the file at `path` as md5sum gives it: a second opinion.
inline std::string md5sum(const std::string& path) {
  const std::string command = "md5sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char digest[33] = {};
  const std::size_t n = std::fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

// The command under test and how it runs, from the environment:
//
//   HASHWICK_E2E_BINARY    the program (default: the build's own command,
//                          HASHWICK_BINARY)
//   HASHWICK_E2E_LAUNCHER  an emulator that runs it, such as qemu-x86_64
//                          (with QEMU_CPU set) to try the paths of another
//                          processor, or qemu-aarch64 for a cross build; it
//                          passes argument zero on through QEMU_ARGV0
//   HASHWICK_E2E_WINE      the wine program (default: wine on PATH), which
//                          runs a binary whose name ends in ".exe": the
//                          Windows build, with Windows' expectations (below)
//   HASHWICK_E2E_NOBODY_WINEPREFIX
//                          under Wine, a Wine prefix owned by nobody, for
//                          the unprivileged runs (Wine refuses a prefix its
//                          user does not own; e2e_process.h)
struct Target {
  std::string binary;
  std::string launcher;  // empty: none
  std::string wine;      // the wine program, for the Windows build

  bool windows() const { return binary.ends_with(".exe"); }

  // The separator in the paths the walk forms and in relative names (a
  // root or an operand is printed as given).
  char separator() const { return windows() ? '\\' : '/'; }
  // `path` with the command's separator.
  std::string native(std::string path) const {
    for (char& c : path)
      if (c == '/') c = separator();
    return path;
  }

  // The system's reasons, as the command words them. (Windows itself says
  // "Access is denied.", "The system cannot find the file specified.":
  // these are Wine's.)
  struct Reasons {
    std::string denied, notFound, noSpace, badDescriptor;
  };
  Reasons reason() const {
    if (windows()) return {"Access denied.", "File not found.", "Disk full.", "Invalid handle."};
    return {"Permission denied", "No such file or directory", "No space left on device",
            "Bad file descriptor"};
  }
};

inline const Target& target() {
  static const Target t = [] {
    auto env = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v != nullptr ? v : "");
    };
    Target t;
    t.binary = env("HASHWICK_E2E_BINARY");
    if (t.binary.empty()) t.binary = HASHWICK_BINARY;
    t.launcher = env("HASHWICK_E2E_LAUNCHER");
    if (t.binary.ends_with(".exe")) {
      t.wine = env("HASHWICK_E2E_WINE");
      std::istringstream path(env("PATH"));
      for (std::string dir; t.wine.empty() && std::getline(path, dir, ':');)
        if (::access((dir + "/wine").c_str(), X_OK) == 0) t.wine = dir + "/wine";
    }
    return t;
  }();
  return t;
}

// `path` with the command's separator: for the entry paths and relative
// names that the walk forms (a root is always printed as given).
inline std::string native(const std::string& path) { return target().native(path); }

// The emulator that runs the command, or null when it runs directly.
inline const char* launcher() {
  return target().launcher.empty() ? nullptr : target().launcher.c_str();
}

// Argument zero as the command receives it: as given on Linux; Wine always
// passes the program's full Windows path.
inline std::string invocationName(const std::string& argv0) {
  if (!target().windows()) return argv0;
  char full[PATH_MAX];
  if (::realpath(target().binary.c_str(), full) == nullptr) return argv0;
  return "Z:" + target().native(full);
}

// The help text, as the command run as `argv0` writes it.
inline std::string helpText(const std::string& argv0 = "hashwick") {
  return "Usage of " + invocationName(argv0) + ":\n  -r\trecursively hash files in directory\n";
}

// In a test: skips it when the command under test is the Windows build, for
// `why` (a case Windows, or Wine, cannot have).
#define SKIP_UNDER_WINE(why) \
  if (::e2e::target().windows()) GTEST_SKIP() << why

}  // namespace e2e
