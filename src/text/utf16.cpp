/*
 * Converts between UTF-16 and a UTF-8 form that can also carry lone surrogates. Reading goes
 * through next_code_point, which moves a shared position forward by at least one byte on each
 * call, so the loops over it end on any input. Writing goes through append_wtf8, which accepts
 * surrogates as ordinary three-byte values. display_wtf8 uses both and swaps surrogates for U+FFFD
 * in between, which makes its result strict UTF-8.
 */
#include "text/utf16.hpp"

namespace tarnwick {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes the next code point of `bytes` at `pos`, accepting encoded surrogates (which
// strict UTF-8 refuses), and advances `pos`. An ill-formed part yields U+FFFD and is
// skipped as a whole: the lead byte and the continuation bytes that fit it.
char32_t next_code_point(std::string_view bytes, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos++]);
    if (lead < 0x80) return lead;
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms; 0xED stays open for surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return replacement;
    }
    // The narrowed range holds for the first continuation byte only and is widened again after it.
    // A byte that does not fit is left at pos for the next call: E2 9C 78 gives U+FFFD after two
    // bytes, and then x.
    for (std::size_t i = 0; i < length; ++i) {
        if (pos >= bytes.size()) return replacement;
        const auto next = static_cast<unsigned char>(bytes[pos]);
        if (next < low || next > high) return replacement;
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++pos;
    }
    return value;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// UTF-8 encoding that, unlike append_utf8, also writes surrogates.
void append_wtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::u16string to_utf16(std::string_view wtf8) {
    std::u16string out;
    // Enough for any input: sequences of one to three bytes give one unit and four bytes give two,
    // so there are never more units than bytes.
    out.reserve(wtf8.size());
    std::size_t pos = 0;
    while (pos < wtf8.size()) {
        const char32_t c = next_code_point(wtf8, pos);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // U+1F4E6 less 0x10000 is 0xF4E6; its upper bits 0x3D give D83D and its low ten bits
            // 0xE6 give DCE6.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string from_utf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        // The bound on i + 1 must be tested before the next unit is read. A leading surrogate at
        // the end, or one without a trailing unit after it, falls through and is written alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        append_wtf8(out, c);
    }
    return out;
}

std::string display_wtf8(std::string_view wtf8) {
    std::string out;
    out.reserve(wtf8.size());
    std::size_t pos = 0;
    while (pos < wtf8.size()) {
        const char32_t c = next_code_point(wtf8, pos);
        append_wtf8(out, is_surrogate(c) ? replacement : c);
    }
    return out;
}

}  // namespace tarnwick
