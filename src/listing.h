// SPDX-License-Identifier: MIT
// The line writer of a directory listing: "<name>:<digest>" lines, in the
// order the walk visits their files; a name that could forge a line is
// marked and escaped (escape.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "md5-multi.h"
#include "md5.h"
#include "output.h"

namespace hashwick {

// Small files wait in the lanes of the multi-buffer engine, which hashes
// them side by side, and each line goes out as soon as its digest and
// the digest of every line before it are done. A file that is streamed
// instead is written with writeStreamed, after flush.
class ListingWriter {
 public:
  // `ahead`: how many small files after the next may be read before it is
  // taken (slot(k)).
  explicit ListingWriter(Output& out, std::size_t ahead = 0)
      : out_(out), multi_(md5MultiKernel(), ahead) {}

  // Where the small file after `k` more submit() or skip() calls is read,
  // Md5Multi::kMaxMessage bytes; slot() is the next one's. Its contents
  // stay the caller's until then.
  std::uint8_t* slot(std::size_t k = 0) const { return multi_.slot(k); }

  // Passes slot() over: what was read there is not taken (a file streamed
  // instead).
  void skip() { multi_.skip(); }

  // Takes the first `size` bytes of slot() as the file `name`, and writes
  // whatever lines are done.
  void submit(const std::string& name, std::size_t size);

  // Finishes every digest in hand and writes the waiting lines.
  void flush() {
    multi_.drain();
    collect();
  }

  // Writes the line of a file digested on its own (streamed); after
  // flush, so that lines keep walk order.
  void writeStreamed(const std::string& name, const Md5Digest& digest);

 private:
  // Writes the lines whose digests are done, in walk order, one write each.
  void collect();

  Output& out_;
  Md5Multi multi_;
  std::deque<std::string> waiting_;  // the start of each line in the engine, in walk order
};

}  // namespace hashwick
