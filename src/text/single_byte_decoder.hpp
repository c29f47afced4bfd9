#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// Appends `bytes` decoded by a single-byte encoding's index (128 code points for the bytes
// 0x80 to 0xFF, 0 where there is none) to `out`. ASCII bytes stand for themselves; a byte
// without a code point becomes U+FFFD.
void decode_single_byte(std::string_view bytes, const std::uint16_t* index, std::string& out);

// Appends `bytes` decoded as x-user-defined: ASCII as is, 0x80 to 0xFF as U+F780 to U+F7FF.
void decode_x_user_defined(std::string_view bytes, std::string& out);

// Appends `bytes` decoded as "replacement": one U+FFFD for any non-empty input.
void decode_replacement(std::string_view bytes, std::string& out);

}  // namespace tarnwick
