#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// `text` as a whole decimal number: digits only, no sign, no blank; nothing for anything
// else, or a number beyond 64 bits.
inline std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tarnwick
