// SPDX-License-Identifier: MIT
#include "held-output.h"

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
HeldOutput held;

}  // namespace

void holdOutput(bool on) {
  if (!on) writeHeldOutput();
  forRing = on && !progressSharesOutput();
  holding = forRing;
}

bool holdLine(std::string_view line) {
  if (!holding) return false;
  // With 60,000 bytes held, a line of 6,000 would pass 65,536, so the held lines go out and it
  // starts a new batch.
  if (held.ends.size() == kMostHeldLines || held.bytes.size() + line.size() > kMostHeldBytes)
    writeHeldOutput();
  // Such a line has already forced the held ones out above, so the caller can write it directly
  // without overtaking them.
  if (line.size() > kMostHeldBytes) return false;
  try {
    // Repeated for each line because takeHeldOutput may have swapped in buffers with no capacity.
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
  std::size_t start = 0;
  // Ends 3 and 5 give the pieces [0, 3) and [3, 5).
  for (std::size_t end : held.ends) {
    writeOutAsIs(std::string_view(held.bytes).substr(start, end - start));
    start = end;
  }
  held.bytes.clear();
  held.ends.clear();
}

void takeHeldOutput(HeldOutput& into) {
  if (forRing) std::swap(into, held);
}

void settleOutput(std::string_view line, long result) {
  if (result >= 0) {
    // A result of 4 for a 10-byte line leaves its last 6 bytes to write.
    writeOutAsIs(line.substr(static_cast<std::size_t>(result)));
  } else if (result == -EINTR) {
    writeOutAsIs(line);
  } else {
    noteOutputError(static_cast<int>(-result));
  }
}

}  // namespace hashwick
