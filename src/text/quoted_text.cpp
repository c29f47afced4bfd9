/*
 * Builds the quoted form of a UTF-8 text one code point at a time: quote_text decodes a sequence,
 * gives a few characters their short escapes and asks shown_escaped about the rest. What needs no
 * escape is copied as its original bytes.
 */
#include "text/quoted_text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/utf8.hpp"

namespace tarnwick::json {
namespace {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// The ranges must be sorted by first and must not overlap, because the binary search below tests
// only one of them.
constexpr CodePointRange kEscaped[] = {
#include "text/escaped_code_points.inc"
};

bool shown_escaped(std::uint32_t cp) {
    if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
    // Finds the first range that starts after cp, so only the range before it can contain cp; at
    // the beginning of the table there is none.
    const auto* it =
        std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                         [](std::uint32_t v, const CodePointRange& r) { return v < r.first; });
    return it != std::begin(kEscaped) && cp <= std::prev(it)->last;
}

}  // namespace

std::string quote_text(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = utf8_sequence_length(utf8[i]);
        // Keeps the payload bits of the lead byte; the loop then adds six bits per continuation
        // byte. C2 9B gives 2, then (2 << 6) | 0x1B = 0x9B.
        std::uint32_t cp = len == 1   ? lead
                           : len == 2 ? lead & 0x1F
                           : len == 3 ? lead & 0x0F
                                      : lead & 0x07;
        // The second condition stops at the end of the text, whatever length the lead byte
        // announces.
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        switch (cp) {
            case 0:
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (shown_escaped(cp)) {
                    std::string digits;
                    // Takes the lowest four bits first and inserts at the front, so 0x9B becomes
                    // "b", then "9b", without leading zeros.
                    for (std::uint32_t v = cp; v != 0 || digits.empty(); v >>= 4)
                        digits.insert(digits.begin(), kHex[v & 0xF]);
                    out += "\\u{" + digits + "}";
                } else {
                    out.append(utf8.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace tarnwick::json
