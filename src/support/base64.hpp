#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Standard base64 (RFC 4648 section 4) with padding, on one line.
std::string base64_encode(std::string_view bytes);

// The bytes of standard base64 text with its padding; nothing for any other character
// (whitespace included), a length that is not a multiple of 4, misplaced padding or
// non-zero bits left over in the last character, so that one byte string has one text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tarnwick
