// SPDX-License-Identifier: MIT
#include "md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hashwick {
namespace {

TEST(Md5, Rfc1321Suite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(digestText(md5(input)), expected) << input;
  }
}

// Deterministic bytes that differ at every position and wrap through all values.
std::string patternBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// Feeding the same bytes in pieces of any size gives the one-shot digest,
// across the padding boundaries (55, 56, 64) and the read chunk size.
TEST(Md5, StreamingEqualsOneShot) {
  const std::size_t lengths[] = {
      0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 129, 1000, 32767, 32768, 32769, 3 * 32768 + 17};
  const std::size_t pieces[] = {1, 3, 55, 56, 63, 64, 65, 4096, 32768};
  for (std::size_t len : lengths) {
    const std::string data = patternBytes(len);
    const Md5Digest whole = md5(data);
    for (std::size_t piece : pieces) {
      Md5 m;
      for (std::size_t off = 0; off < len; off += piece)
        m.update(data.data() + off, std::min(piece, len - off));
      EXPECT_EQ(m.finish(), whole) << "length " << len << " piece " << piece;
    }
  }
}

TEST(Md5, MillionAs) {
  Md5 m;
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) m.update(chunk.data(), chunk.size());
  EXPECT_EQ(digestText(m.finish()), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace hashwick
