#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Appends `bytes` decoded as gb18030 (GBK decodes the same way) to `out`: one, two and
// four-byte sequences, malformed ones as U+FFFD with the bytes that may start a new
// sequence read again.
void decode_gb18030(std::string_view bytes, std::string& out);

// Appends `bytes` decoded as Big5 (with the Hong Kong extensions of its index) to `out`.
void decode_big5(std::string_view bytes, std::string& out);

// The code point of a four-byte gb18030 pointer, or empty for pointers outside the ranges.
std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer);

}  // namespace tarnwick
