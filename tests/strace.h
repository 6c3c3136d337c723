// SPDX-License-Identifier: MIT
// The command run under strace, for the fault suite: whether it can be
// here, and the Traced fixture, whose runs go through a wrapper script
// (RunOptions::tracer) that passes strace the options a test gives: which
// calls to trace, where the trace goes, which call to make fail; and the
// count of the reads a run makes before the command's own.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "conditions.h"
#include "e2e_process.h"
#include "e2e_scratch.h"
#include "e2e_target.h"
#include "proc_probes.h"

namespace e2e {

// Why the command cannot run under strace here, or "" if it can.
inline std::string whyNoTracer() {
  if (target().windows()) return "strace traces Linux programs, not Wine's";
  if (launcher() != nullptr) return "strace would trace the emulator";
  if (kSanitized) return "the leak checker cannot run under a tracer";
  if (std::system("strace -V >/dev/null 2>&1") != 0) return "needs strace";
  return "";
}

// The `n`th call (counting from 1) in `trace`, strace's log, of the system
// call that `call` names with its parenthesis ("read("), as strace wrote it;
// "" if there are fewer.
inline std::string nthCall(const std::string& trace, const std::string& call, int n) {
  for (std::size_t at = trace.find(call); at != std::string::npos; at = trace.find(call, at + 1))
    if (--n == 0) {
      const std::size_t start = trace.rfind('\n', at) + 1;  // 0 on the first line
      return trace.substr(start, trace.find('\n', at) - start);
    }
  return "";
}

// Which call (counting from 1) of strace's log `trace` is the first that
// holds `text`; 0 if none does. Only the calls count: not the lines of
// signals and exits, nor the second halves of calls that strace split.
inline int callHolding(const std::string& trace, const std::string& text) {
  std::istringstream lines(trace);
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("--- ") != std::string::npos || line.find("+++ ") != std::string::npos ||
        line.find(" resumed>") != std::string::npos)
      continue;
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

class Traced : public E2e {
 protected:
  // A script that runs the command under strace with `options`.
  std::string straced(const std::string& options) {
    std::string wrapper = at("strace.sh");
    file("strace.sh", "#!/bin/sh\nexec strace -f -qq " + options + " \"$@\"\n");
    EXPECT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    return wrapper;
  }

  // A run held where strace stops it: `options` say what strace traces to
  // the log `trace` and which call it stops the command at
  // ("-e inject=CALL:signal=SIGSTOP:when=N"). The stop takes once that call
  // has returned.
  struct StoppedRun {
    Child child;
    pid_t command = -1;    // the process that runs the command, once stopped
    bool stopped = false;  // false: the run ended without reaching the stop
  };
  StoppedRun startStopped(const std::vector<std::string>& args, const std::string& options,
                          const std::string& trace, RunOptions run = {}) {
    ::unlink(trace.c_str());
    run.tracer = straced("-o '" + trace + "' " + options);
    StoppedRun r{start(args, run)};
    // strace tells when the stop has taken (the command is in a ptrace stop
    // at every system call it traces); the command is found once it has.
    r.stopped = waitUntilToldOrEnded(trace, "--- stopped by SIGSTOP ---", r.child.pid, run.limit);
    if (r.stopped) r.command = childRunningTheCommand(r.child.pid);
    if (r.stopped && r.command <= 0) ADD_FAILURE() << "no process runs the command";
    return r;
  }

  // The read system calls a run makes before the command's own: those of
  // the dynamic loader (none for a static command) and of a launcher. A
  // run that reads no file (its operand is text) makes only those.
  int startupReads() {
    const std::string trace = at("startup-trace");
    const std::string wrapper = straced("-o '" + trace + "' -e trace=read");
    EXPECT_EQ(runWith({"abc"}, RunOptions{.tracer = wrapper}).outcome.status, 0);
    const std::string calls = slurp(trace);
    int reads = 0;
    for (std::size_t at = calls.find("read("); at != std::string::npos;
         at = calls.find("read(", at + 1))
      ++reads;
    return reads;
  }
};

}  // namespace e2e
