// SPDX-License-Identifier: MIT
#include "listing.h"

#include <optional>

#include "md5.h"

namespace hashwick {

void ListingWriter::writeStreamed(const std::string& name, Md5& state) {
  std::string line = name;
  line += ':';
  line += digestText(state.finish());
  line += '\n';
  out_.write(line);
}

void ListingWriter::collect() {
  for (;;) {
    const std::optional<Md5Digest> digest = multi_.take();
    if (!digest) break;
    std::string& line = waiting_.front();
    line += digestText(*digest);
    line += '\n';
    out_.write(line);
    waiting_.pop_front();
  }
}

}  // namespace hashwick
