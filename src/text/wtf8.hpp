#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Text at the Windows seams. The system's names are UTF-16 and may hold unpaired surrogates;
// the program carries them as WTF-8 (UTF-8 that also encodes a lone surrogate as its own
// three bytes), so every name survives the round trip and still fails the UTF-8 check.

// UTF-16 from WTF-8. Bytes that form neither a scalar value nor a surrogate become U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

// WTF-8 from UTF-16: surrogate pairs become their code point, a lone surrogate its own bytes.
std::string wtf8_from_utf16(std::u16string_view text);

}  // namespace tarnwick
