#include "support/lossy_utf8.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
    std::size_t length;         // 0: not a lead byte
    unsigned char second_low;   // the second byte's range, narrower after some leads so that
    unsigned char second_high;  // overlong forms, surrogates and values past U+10FFFF fail
};

Lead lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const Lead lead = lead_of(b);
        std::size_t end = i + 1;  // one past the well-formed part seen so far
        if (lead.length != 0) {
            for (std::size_t k = 1; k < lead.length && end < bytes.size(); ++k) {
                const auto c = static_cast<unsigned char>(bytes[end]);
                const unsigned char low = k == 1 ? lead.second_low : 0x80;
                const unsigned char high = k == 1 ? lead.second_high : 0xBF;
                if (c < low || c > high) break;
                ++end;
            }
        }
        if (lead.length != 0 && end - i == lead.length) {
            out.append(bytes.substr(i, lead.length));
        } else {
            out.append(replacement);
        }
        i = end;
    }
    return out;
}

}  // namespace tarnwick
