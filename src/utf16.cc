// SPDX-License-Identifier: MIT
#include "utf16.h"

#include "utf8.h"

namespace hashwick {

namespace {

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate with no low one after it, at the end of the text too, is left to the else
    // branch. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
      appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, c);  // unpaired surrogates included
    }
  }
  return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp;
    std::size_t len = decodeUtf8(text, cp);
    if (len == 0) {
      // Only one byte is given up, so decoding resumes at the very next one, and `cp` is
      // overwritten whatever the failed call left in it.
      cp = 0xFFFD;
      len = 1;
    }
    text.remove_prefix(len);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // Twenty bits remain, ten for each surrogate: 0x1F600 leaves 0xF600, split into 0x3D and
      // 0x200.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

}  // namespace hashwick
