/*
 * Measures UTF-8 text in display cells and cuts it to a number of them. Both public loops peel one
 * code point at a time off the front of a view and ask cell_width for 0, 1 or 2 cells, which it
 * looks up in two sorted range tables. Bad bytes and control characters count as one cell in both,
 * so the measure of a text agrees with what fitting it would produce.
 */
#include "download/text_cells.hpp"

#include <algorithm>
#include <iterator>

namespace tarnwick {

namespace {

// Both ends are inclusive; a single character has the same first and last.
struct Range {
    char32_t first;
    char32_t last;
};

// Combining marks and format characters that take no cell of their own.
constexpr Range zero_width[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},   {0x0730, 0x074A},
    {0x07A6, 0x07B0},   {0x07EB, 0x07F3},   {0x0816, 0x082D},   {0x0859, 0x085B},
    {0x08D3, 0x08FF},   {0x0900, 0x0902},   {0x093A, 0x093C},   {0x0941, 0x0948},
    {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0962, 0x0963},   {0x0981, 0x0981},
    {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD},   {0x09E2, 0x09E3},
    {0x0A01, 0x0A02},   {0x0A3C, 0x0A3C},   {0x0A41, 0x0A51},   {0x0A70, 0x0A71},
    {0x0A81, 0x0A82},   {0x0ABC, 0x0ABC},   {0x0AC1, 0x0ACD},   {0x0B01, 0x0B01},
    {0x0B3C, 0x0B3F},   {0x0B41, 0x0B4D},   {0x0BC0, 0x0BC0},   {0x0BCD, 0x0BCD},
    {0x0C3E, 0x0C40},   {0x0C46, 0x0C56},   {0x0CBC, 0x0CBC},   {0x0CCC, 0x0CCD},
    {0x0D41, 0x0D44},   {0x0D4D, 0x0D4D},   {0x0DCA, 0x0DCA},   {0x0DD2, 0x0DD6},
    {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EBC},   {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},   {0x0F35, 0x0F39},
    {0x0F71, 0x0F84},   {0x0F86, 0x0F87},   {0x0F8D, 0x0FBC},   {0x102D, 0x1030},
    {0x1032, 0x1037},   {0x1039, 0x103A},   {0x1160, 0x11FF},   {0x135D, 0x135F},
    {0x1712, 0x1714},   {0x17B4, 0x17B5},   {0x17B7, 0x17BD},   {0x17C6, 0x17D3},
    {0x180B, 0x180F},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x20D0, 0x20FF},   {0x302A, 0x302D},
    {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
    {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF},
};

// East Asian wide and fullwidth characters and the characters drawn as emoji by default.
constexpr Range wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x3029},
    {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F2FF}, {0x1F300, 0x1F3FA}, {0x1F400, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7F0}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Neighbouring ranges may touch but not share a value: 0x3400 may follow 0x33FF. A reversed range
// is refused too, as nothing could ever match it.
template <std::size_t N>
constexpr bool ordered(const Range (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].first > table[i].last) return false;
        if (i > 0 && table[i - 1].last >= table[i].first) return false;
    }
    return true;
}
// The binary search gives wrong answers on an unsorted table, so an entry added in the wrong place
// stops the build.
static_assert(ordered(zero_width) && ordered(wide), "the lookup needs sorted, disjoint ranges");

// upper_bound finds the first range that begins after c, so only the one before it can hold c. For
// 0x05BE that is 0x0591 to 0x05BD, which ends too early: not in the table. When the search stops
// at the beginning, c lies below every range and there is no earlier one to look at.
template <std::size_t N>
bool in(const Range (&table)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(table), std::end(table), c,
                               [](char32_t value, const Range& r) { return value < r.first; });
    return it != std::begin(table) && c <= std::prev(it)->last;
}

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point from the front of `text` and advances past it; an invalid or
// truncated sequence yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view& text) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty; both callers check that before each call.
    const unsigned char lead = byte(0);
    // Stays 0 for a byte that cannot begin a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // The lead byte gives its low bits to c, and minimum is the smallest code point that needs
        // this many bytes.
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    }
    // Checked before the loop, which would otherwise read past the end of a truncated text.
    if (length == 0 || text.size() < length) {
        text.remove_prefix(1);
        return replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            // Only the lead byte is dropped, so a good character after it survives: C3 41 gives
            // U+FFFD, then "A".
            text.remove_prefix(1);
            return replacement;
        }
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms, values past the last code point and surrogates. E0 80 AF decodes to
    // 0x2F, below the 0x800 that three bytes require.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        text.remove_prefix(1);
        return replacement;
    }
    text.remove_prefix(length);
    return c;
}

// Does not check c: it relies on next_code_point never returning a surrogate or a value above
// 0x10FFFF. 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::size_t cell_width(char32_t c) {
    // Neither table has an entry below 0x300, so common Latin text skips both searches.
    if (c < 0x300) return 1;
    if (in(zero_width, c)) return 0;
    return in(wide, c) ? 2 : 1;
}

std::string fit_to_cells(std::string_view text, std::size_t max_cells) {
    std::string out;
    // Only a first guess: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t used = 0;
    while (!text.empty()) {
        char32_t c = next_code_point(text);
        // Replaced before it is measured, so that a line break or an escape character fills one
        // cell and is not passed on.
        if (is_control(c)) c = replacement;
        const std::size_t width = cell_width(c);
        // used never exceeds max_cells, so the subtraction cannot wrap. A combining mark still
        // fits when no cell is left and stays with its letter, while a wide character with one
        // cell left ends the text one cell short.
        if (width > max_cells - used) break;
        used += width;
        append_utf8(out, c);
    }
    return out;
}

std::size_t text_cells(std::string_view text) {
    std::size_t used = 0;
    while (!text.empty()) {
        char32_t c = next_code_point(text);
        // One cell, the width of the U+FFFD that fit_to_cells puts in place of a control
        // character.
        used += is_control(c) ? 1 : cell_width(c);
    }
    return used;
}

}  // namespace tarnwick
