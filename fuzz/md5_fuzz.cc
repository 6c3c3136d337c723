// SPDX-License-Identifier: MIT
// Fuzz target for MD5 streaming: for any data, cut into chunks in any way,
// every block function and the one-shot call give the same digest; where
// OpenSSL is at hand, its MD5 is a second opinion (test-only).
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "md5-multi.h"
#include "md5.h"

#ifdef HASHWICK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Input layout: one byte n, then n chunk sizes (one byte each, a size of
// 200 or more standing for a multiple of 64 bytes), then the message. The
// sizes are used in turn, over and over, until the message is used up.
hashwick::Md5Digest streamed(hashwick::Md5BlocksFn blocks,
                             std::basic_string_view<std::uint8_t> sizes,
                             std::basic_string_view<std::uint8_t> message) {
  hashwick::Md5 m(blocks);
  std::size_t next = 0, sinceProgress = 0;
  while (!message.empty()) {
    std::size_t size = message.size();
    if (!sizes.empty() && sinceProgress <= sizes.size()) {
      const std::uint8_t s = sizes[next++ % sizes.size()];
      size = s < 200 ? s : std::size_t{64} * (s - 199);
    }
    size = std::min(size, message.size());
    m.update(message.data(), size);  // a size of 0 is a valid call too
    message.remove_prefix(size);
    sinceProgress = size == 0 ? sinceProgress + 1 : 0;
  }
  return m.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::basic_string_view<std::uint8_t> input(data, size), sizes;
  if (!input.empty()) {
    const std::size_t n = std::min<std::size_t>(input[0] % 32, input.size() - 1);
    sizes = input.substr(1, n);
    input.remove_prefix(1 + n);
  }
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  const hashwick::Md5Digest oneShot = hashwick::md5(text);

  for (const hashwick::Md5Variant& v : hashwick::md5Variants()) {
    const hashwick::Md5Digest whole = [&] {
      hashwick::Md5 m(v.blocks);
      m.update(input.data(), input.size());
      return m.finish();
    }();
    FUZZ_CHECK(whole == oneShot, "%s in one update differs from the one-shot digest",
               v.name.data());
    FUZZ_CHECK(streamed(v.blocks, sizes, input) == oneShot,
               "%s streamed in %zu-size pattern differs from the one-shot digest", v.name.data(),
               sizes.size());
  }

  // The multi-buffer kernels, with the message and its shorter prefixes
  // side by side in the lanes (one more than the lanes, so a lane refills).
  if (input.size() <= hashwick::Md5Multi::kMaxMessage) {
    for (const hashwick::Md5MultiVariant& v : hashwick::md5MultiVariants()) {
      hashwick::Md5Multi multi(v.kernel);
      const std::size_t count = multi.lanes() + 1;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = input.size() * (count - i) / count;
        std::copy_n(input.data(), length, multi.slot());
        multi.submit(length);
      }
      multi.drain();
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = input.size() * (count - i) / count;
        const auto digest = multi.take();
        FUZZ_CHECK(digest && *digest == hashwick::md5(text.substr(0, length)),
                   "multi-buffer %s differs from the one-shot digest at length %zu", v.name.data(),
                   length);
      }
    }
  }

#ifdef HASHWICK_HAVE_OPENSSL
  unsigned char reference[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  FUZZ_CHECK(EVP_Digest(input.data(), input.size(), reference, &length, EVP_md5(), nullptr) == 1 &&
                 length == 16,
             "OpenSSL failed");
  FUZZ_CHECK(std::equal(oneShot.begin(), oneShot.end(), reference), "differs from OpenSSL: %s",
             hashwick::digestText(oneShot).c_str());
#endif
  return 0;
}
