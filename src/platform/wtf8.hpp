// UTF-16 text to 8-bit text and back, for Windows file names. Windows lets
// a name hold an unpaired surrogate, which UTF-8 cannot carry; WTF-8 writes
// it as the three bytes UTF-8 would give its code point, so every name
// survives the round trip and valid UTF-16 still gives plain UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace sheerdot {

std::string wtf8_from_utf16(std::u16string_view text);

// A byte that starts no well-formed sequence becomes U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace sheerdot
