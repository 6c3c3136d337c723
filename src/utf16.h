// SPDX-License-Identifier: MIT
// Conversion between the UTF-16 of the Windows interfaces and the UTF-8
// byte strings the rest of the command works with.
//
// Windows names may hold unpaired surrogates, which UTF-8 cannot express.
// They are carried as the three-byte form a surrogate would have had
// (the "WTF-8" convention), so every name read from the system converts
// back to exactly the same UTF-16 and can be opened again.
#pragma once

#include <string>
#include <string_view>

namespace hashwick {

// UTF-16 to UTF-8; an unpaired surrogate becomes its three-byte form.
std::string utf8FromUtf16(std::u16string_view text);

// UTF-8 to UTF-16; the three-byte form of a surrogate becomes that
// surrogate again. A byte that starts no valid sequence becomes U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

}  // namespace hashwick
