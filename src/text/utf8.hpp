#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 in every form the program needs: checking, strict decoding to code points,
// decoding with replacement, and encoding.
namespace tarnwick {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The code point at the front of `bytes`, which then starts after it; nothing (and
// `bytes` unchanged) when the front is not a well-formed sequence. `bytes` must not be empty.
std::optional<char32_t> take_code_point(std::string_view& bytes);

// The code points of well-formed UTF-8; nothing when the bytes are not.
std::optional<std::u32string> utf8_code_points(std::string_view bytes);

// The length in bytes of the code point that begins with this lead byte of valid UTF-8.
std::size_t utf8_sequence_length(char lead);

// Appends `bytes` decoded as UTF-8 (no byte-order mark handling) to `out`. Each maximal
// ill-formed subsequence becomes one U+FFFD, as the Encoding Standard's UTF-8 decoder does.
void decode_utf8(std::string_view bytes, std::string& out);

// The bytes as UTF-8 text for display: valid sequences pass unchanged, and each maximal
// ill-formed part becomes U+FFFD. Used for system paths, which need not be valid UTF-8.
std::string lossy_utf8(std::string_view bytes);

// Appends a scalar value (never a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

inline constexpr char32_t replacement_character = 0xFFFD;

}  // namespace tarnwick
