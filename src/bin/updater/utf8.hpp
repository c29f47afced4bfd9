#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The code points of well-formed UTF-8; nothing when the bytes are not.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// The length in bytes of the code point that begins with this lead byte of valid UTF-8.
std::size_t utf8_sequence_length(char lead);

}  // namespace tarnwick
