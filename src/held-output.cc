// SPDX-License-Identifier: MIT
#include "held-output.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "std-streams.h"
#include "terminal.h"

namespace hashwick {

namespace {

bool holding = false;
bool forRing = false;  // held for the ring's submissions
bool joined = false;   // written by the plain calls, all in one write
HeldOutput held;

}  // namespace

void holdJoinedOutput() {
  // Where the boundaries of writes are kept (a datagram socket) or watched
  // (a terminal), or a write may be a record (a device), each line stays a
  // write of its own.
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) != 0) return;
  joined = S_ISFIFO(out.st_mode) || S_ISREG(out.st_mode) ||
           (S_ISCHR(out.st_mode) && out.st_rdev == makedev(1, 3));  // /dev/null
  holding = holding || joined;
}

void holdOutput(bool on) {
  if (!on) writeHeldOutput();
  forRing = on && !progressSharesOutput();
  holding = forRing || joined;
}

bool holdLine(std::string_view line) {
  if (!holding) return false;
  if (held.ends.size() == kMostHeldLines || held.bytes.size() + line.size() > kMostHeldBytes)
    writeHeldOutput();
  if (line.size() > kMostHeldBytes) return false;
  try {
    held.bytes.reserve(kMostHeldBytes);
    held.ends.reserve(kMostHeldLines);
  } catch (const std::bad_alloc&) {
    writeHeldOutput();
    return false;
  }
  // Within what is reserved: nothing is allocated.
  held.bytes += line;
  held.ends.push_back(held.bytes.size());
  return true;
}

void writeHeldOutput() {
  if (held.ends.empty()) return;
  if (joined && !forRing) {
    writeOutAsIs(held.bytes);
  } else {
    std::size_t start = 0;
    for (std::size_t end : held.ends) {
      writeOutAsIs(std::string_view(held.bytes).substr(start, end - start));
      start = end;
    }
  }
  held.bytes.clear();
  held.ends.clear();
}

void takeHeldOutput(HeldOutput& into) {
  if (forRing) std::swap(into, held);
}

void settleOutput(std::string_view line, long result) {
  if (result >= 0) {
    writeOutAsIs(line.substr(static_cast<std::size_t>(result)));
  } else if (result == -EINTR) {
    writeOutAsIs(line);
  } else {
    noteOutputError(static_cast<int>(-result));
  }
}

}  // namespace hashwick
