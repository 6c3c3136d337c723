// SPDX-License-Identifier: MIT
// Every single-stream MD5 kernel this CPU can run, on one table: the RFC
// 1321 vectors for all of them, and agreement with the portable core on
// every length up to four blocks and beyond the read chunk, fed in pieces
// of any size.
// The multi-buffer engine's lane handling is tested in md5-multi_test.cc.
#include "md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "md5-kernels.h"

namespace hashwick {
namespace {

const std::pair<const char*, const char*> kRfc1321[] = {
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

// Deterministic bytes, different for every seed.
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

TEST(Md5, PortableKernelComesFirst) {
  ASSERT_FALSE(md5Variants().empty());
  EXPECT_EQ(md5Variants().front().name, "portable");
  EXPECT_EQ(md5Variants().front().blocks, &md5Blocks_portable);
  ASSERT_FALSE(md5MultiVariants().empty());
  EXPECT_EQ(md5MultiVariants().front().name, "portable");
}

// The RFC 1321 vectors through the one-shot call, every single-stream
// kernel and every multi-buffer kernel.
TEST(Md5, Rfc1321VectorsOnEveryKernel) {
  for (const auto& [input, expected] : kRfc1321)
    EXPECT_EQ(digestText(md5(input)), expected) << input;
  for (const Md5Variant& v : md5Variants())
    for (const auto& [input, expected] : kRfc1321)
      EXPECT_EQ(digestText(digestWith(v.blocks, input, 64)), expected) << v.name << ": " << input;
  for (const Md5MultiVariant& v : md5MultiVariants()) {
    Md5Multi multi(v.kernel);
    for (const auto& [input, expected] : kRfc1321) {
      std::memcpy(multi.slot(), input, std::strlen(input));
      multi.submit(std::strlen(input));
    }
    multi.drain();
    for (const auto& [input, expected] : kRfc1321) {
      const std::optional<Md5Digest> digest = multi.take();
      ASSERT_TRUE(digest) << v.name << ": " << input;
      EXPECT_EQ(digestText(*digest), expected) << v.name << ": " << input;
    }
  }
}

// Every length from 0 to four blocks and some beyond the read chunk, fed
// whole and in pieces that cut blocks at the padding boundaries (55, 56,
// 64) and at odd places: every kernel, and the one-shot call, must give the
// portable core's digest of the whole.
TEST(Md5, EveryKernelAgreesWithPortableInAnyPieces) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 4 * 64 + 1; ++n) lengths.push_back(n);
  for (std::size_t n : {1000, 32767, 32768, 32769, 3 * 32768 + 17}) lengths.push_back(n);
  for (std::size_t len : lengths) {
    const std::string data = patternBytes(len, static_cast<unsigned>(len));
    const Md5Digest expected = digestWith(md5Blocks_portable, data, len + 1);
    EXPECT_EQ(md5(data), expected) << "one-shot: length " << len;
    for (const Md5Variant& v : md5Variants())
      for (std::size_t piece :
           {std::size_t{1}, std::size_t{3}, std::size_t{55}, std::size_t{56}, std::size_t{63},
            std::size_t{64}, std::size_t{65}, std::size_t{4096}, std::size_t{32768}, len + 1})
        EXPECT_EQ(digestWith(v.blocks, data, piece), expected)
            << v.name << ": length " << len << " piece " << piece;
  }
}

TEST(Md5, MillionAsOnEveryKernel) {
  const std::string chunk(1000, 'a');
  for (const Md5Variant& v : md5Variants()) {
    Md5 m(v.blocks);
    for (int i = 0; i < 1000; ++i) m.update(chunk.data(), chunk.size());
    EXPECT_EQ(digestText(m.finish()), "7707d6ae4e027c70eea2a935c2296f21") << v.name;
  }
}

// Calling a block function directly on many blocks at once, with the state
// carried across calls, from an unaligned start.
TEST(Md5, RawBlocksAgreeWithPortable) {
  const std::string data = patternBytes(64 * 40 + 1, 7);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data()) + 1;
  for (const Md5Variant& v : md5Variants()) {
    std::uint32_t expected[4] = {1, 2, 3, 4}, got[4] = {1, 2, 3, 4};
    md5Blocks_portable(expected, bytes, 40);
    v.blocks(got, bytes, 17);
    v.blocks(got, bytes + 17 * 64, 23);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], expected[i]) << v.name << " word " << i;
  }
}

}  // namespace
}  // namespace hashwick
