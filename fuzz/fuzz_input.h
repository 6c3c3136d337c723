// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: cutting the fuzzer's bytes into the
// pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hashwick::fuzz {

// The input cut at every zero byte: an argument list, as the system would
// hand it over (arguments cannot hold a zero byte).
inline std::vector<std::string_view> splitAtZero(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const std::size_t zero = rest.find('\0');
    parts.push_back(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  return parts;
}

}  // namespace hashwick::fuzz
