// SPDX-License-Identifier: MIT
// Every block-function variant this CPU can run must agree with the
// portable one, which itself is checked against RFC 1321 in md5_test.cc.
#include <gtest/gtest.h>

#include <string>

#include "md5-kernels.h"

namespace hashwick {
namespace {

std::string patternBytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t v = seed * 2654435761u + 1;
  for (auto& c : s) {
    v = v * 1664525u + 1013904223u;
    c = static_cast<char>(v >> 24);
  }
  return s;
}

Md5Digest digestWith(Md5BlocksFn fn, const std::string& data, std::size_t piece) {
  Md5 m(fn);
  for (std::size_t off = 0; off < data.size(); off += piece)
    m.update(data.data() + off, std::min(piece, data.size() - off));
  return m.finish();
}

TEST(Md5Variants, PortableComesFirst) {
  ASSERT_FALSE(md5Variants().empty());
  EXPECT_EQ(md5Variants().front().name, "portable");
  EXPECT_EQ(md5Variants().front().blocks, &md5BlocksPortable);
}

TEST(Md5Variants, Rfc1321Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Md5Variant& v : md5Variants()) {
    for (const auto& [input, expected] : cases) {
      Md5 m(v.blocks);
      m.update(input, std::char_traits<char>::length(input));
      EXPECT_EQ(digestText(m.finish()), expected) << v.name << ": " << input;
    }
  }
}

// Every length from 0 to four blocks and some beyond the read chunk, fed
// whole and in pieces that cut blocks at odd places.
TEST(Md5Variants, AgreeWithPortableOnAllLengths) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 4 * 64 + 1; ++n) lengths.push_back(n);
  for (std::size_t n : {1000, 32767, 32768, 32769, 3 * 32768 + 17}) lengths.push_back(n);
  for (const Md5Variant& v : md5Variants()) {
    for (std::size_t len : lengths) {
      const std::string data = patternBytes(len, static_cast<unsigned>(len));
      const Md5Digest expected = digestWith(md5BlocksPortable, data, len + 1);
      for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, len + 1})
        EXPECT_EQ(digestWith(v.blocks, data, piece), expected)
            << v.name << ": length " << len << " piece " << piece;
    }
  }
}

// Calling a block function directly on many blocks at once, with the state
// carried across calls, from an unaligned start.
TEST(Md5Variants, AgreeWithPortableOnRawBlocks) {
  const std::string data = patternBytes(64 * 40 + 1, 7);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data()) + 1;
  for (const Md5Variant& v : md5Variants()) {
    std::uint32_t expected[4] = {1, 2, 3, 4}, got[4] = {1, 2, 3, 4};
    md5BlocksPortable(expected, bytes, 40);
    v.blocks(got, bytes, 17);
    v.blocks(got, bytes + 17 * 64, 23);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], expected[i]) << v.name << " word " << i;
  }
}

}  // namespace
}  // namespace hashwick
