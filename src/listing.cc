// SPDX-License-Identifier: MIT
#include "listing.h"

#include <new>
#include <optional>

#include "escape.h"
#include "md5.h"

namespace hashwick {

namespace {

// A line up to its digest: the name as a listing shows it, and the colon;
// with room for the 32 digits and the line feed.
std::string lineStart(std::string_view name) {
  std::string line;
  line.reserve(name.size() + 34);
  appendListingName(line, name);
  line += ':';
  return line;
}

}  // namespace

ListingWriter::ListingWriter(Output& out, std::size_t ahead) : out_(out), ahead_(ahead) {
  try {
    multi_ = std::make_unique<Md5Multi>(md5MultiKernel(), ahead);
  } catch (const std::bad_alloc&) {
    // Hashed one at a time: slower, but the walk goes on.
    single_.reset(new std::uint8_t[Md5Multi::kMaxMessage]);
  }
}

void ListingWriter::submit(const std::string& name, std::size_t size) {
  if (!multi_) {
    std::string line = lineStart(name);
    line += digestText(md5({reinterpret_cast<const char*>(single_.get()), size}));
    line += '\n';
    out_.write(line);
    return;
  }
  multi_->submit(size);
  waiting_.push_back(lineStart(name));
  collect();
}

void ListingWriter::writeStreamed(const std::string& name, const Md5Digest& digest) {
  std::string line = lineStart(name);
  line += digestText(digest);
  line += '\n';
  out_.write(line);
}

void ListingWriter::collect() {
  for (;;) {
    const std::optional<Md5Digest> digest = multi_->take();
    if (!digest) break;
    std::string& line = waiting_.front();
    line += digestText(*digest);
    line += '\n';
    out_.write(line);
    waiting_.pop_front();
  }
}

}  // namespace hashwick
