// SPDX-License-Identifier: MIT
// The line writer of a directory listing: "<name>:<digest>" lines, in the
// order the walk visits their files; a name that could forge a line is
// marked and escaped (escape.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "md5-multi.h"
#include "md5.h"
#include "output.h"

namespace hashwick {

// Small files wait in the lanes of the multi-buffer engine, which hashes
// them side by side, and each line goes out as soon as its digest and
// the digest of every line before it are done. A file that is streamed
// instead is written with writeStreamed, after flush. Where there is no
// memory for the engine, each small file is hashed as it comes, in one
// chunk buffer. Throws std::bad_alloc where there is not even that.
class ListingWriter {
 public:
  // `ahead`: how many small files after the next may be read before it is
  // taken (slot(k)), where there is memory for them (ahead()).
  explicit ListingWriter(Output& out, std::size_t ahead = 0);

  // How many small files after the next may be read before it is taken.
  std::size_t ahead() const { return multi_ ? ahead_ : 0; }

  // Where the small file after `k` more submit() or skip() calls is read,
  // Md5Multi::kMaxMessage bytes; slot() is the next one's. Its contents
  // stay the caller's until then.
  std::uint8_t* slot(std::size_t k = 0) const { return multi_ ? multi_->slot(k) : single_.get(); }

  // Passes slot() over: what was read there is not taken (a file streamed
  // instead).
  void skip() {
    if (multi_) multi_->skip();
  }

  // Takes the first `size` bytes of slot() as the file `name`, and writes
  // whatever lines are done.
  void submit(const std::string& name, std::size_t size);

  // Finishes every digest in hand and writes the waiting lines.
  void flush() {
    if (!multi_) return;
    multi_->drain();
    collect();
  }

  // Writes the line of a file digested on its own (streamed); after
  // flush, so that lines keep walk order.
  void writeStreamed(const std::string& name, const Md5Digest& digest);

 private:
  // Writes the lines whose digests are done, in walk order, one write each.
  void collect();

  Output& out_;
  std::size_t ahead_;
  std::unique_ptr<Md5Multi> multi_;         // null where there is no memory for it
  std::unique_ptr<std::uint8_t[]> single_;  // else the one buffer

  std::deque<std::string> waiting_;  // the start of each line in the engine, in walk order
};

}  // namespace hashwick
