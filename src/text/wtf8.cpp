/*
 * Converts text between UTF-16 and WTF-8, in both directions and without failing: undecodable
 * bytes turn into U+FFFD, unpaired surrogates pass through. Decoding takes the length from the
 * lead byte, gathers the continuation bytes, checks the range, then emits one or two units.
 * Encoding joins surrogate pairs first and hands each resulting code point to the byte writer. No
 * state is kept between calls.
 */
#include "text/wtf8.hpp"

namespace tarnwick {

namespace {

// Like UTF-8 encoding, but surrogates are written too.
void append_wtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// The length of the sequence a lead byte starts, and the bits it carries; 0 for a byte that
// starts none.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and leads from F5 up only values above U+10FFFF.
    // Overlongs after E0 or F0 pass here and are left to the caller's range check.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::u16string utf16_from_wtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(lead);
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        // The length is checked before the loop reads ahead, so a sequence cut off by the end of
        // the text is never read past it.
        bool ok = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms and values above U+10FFFF are no scalar values.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // `!ok` comes first and covers length 0. Surrogates pass on purpose: ED A0 80 gives
        // 0xD800.
        if (!ok || point < smallest[length] || point > 0x10FFFF) {
            out.push_back(u'\xFFFD');
            // Skip just one byte, so a valid sequence right after a bad lead is still decoded.
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            // U+1F642 leaves 0xF642, which splits into D83D and DE42.
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
        i += length;
    }
    return out;
}

std::string wtf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A high surrogate at the end or without a low one after it falls through and is encoded
        // alone.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_wtf8(out, unit);
    }
    return out;
}

}  // namespace tarnwick
