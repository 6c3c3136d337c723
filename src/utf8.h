// SPDX-License-Identifier: MIT
// UTF-8 decoding and encoding, one code point at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hashwick {

// Decodes one UTF-8 sequence at the start of `s` (non-empty) into `cp`;
// returns its length, or 0 if the bytes there form no shortest-form
// sequence. The three-byte form of a surrogate is accepted (utf16.h
// carries unpaired surrogates so): callers that want scalar values only
// check for it.
std::size_t decodeUtf8(std::string_view s, char32_t& cp);

// Appends the UTF-8 form of `cp`, at most U+10FFFF; a surrogate gets its
// three-byte form.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace hashwick
