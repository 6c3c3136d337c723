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
#include <string>

#include "conditions.h"
#include "e2e_process.h"
#include "e2e_scratch.h"
#include "e2e_target.h"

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

class Traced : public E2e {
 protected:
  // A script that runs the command under strace with `options`.
  std::string straced(const std::string& options) {
    std::string wrapper = at("strace.sh");
    file("strace.sh", "#!/bin/sh\nexec strace -f -qq " + options + " \"$@\"\n");
    EXPECT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    return wrapper;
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
