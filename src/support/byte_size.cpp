#include "support/byte_size.hpp"

#include <iterator>
#include <string_view>

namespace tarnwick {

std::string byte_size(std::uint64_t bytes) {
    static constexpr std::string_view units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    std::uint64_t scale = 1;
    while (unit + 1 < std::size(units) && bytes / scale >= 1024) {
        ++unit;
        scale *= 1024;
    }
    const std::uint64_t whole = bytes / scale;
    std::string out = std::to_string(whole);
    if (unit > 0 && whole < 10) {
        // The remainder is below the scale (at most 2^40), so ten times it cannot overflow.
        out += '.';
        out += static_cast<char>('0' + bytes % scale * 10 / scale);
    }
    out += ' ';
    out += units[unit];
    return out;
}

}  // namespace tarnwick
