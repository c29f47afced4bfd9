/*
 * Checks both conversions against fixed byte strings, first for text that must survive the round
 * trip, then for bytes that cannot be decoded.
 */
#include "text/wtf8.hpp"

#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace tarnwick {
namespace {

TEST(Wtf8, RoundTripsEveryName) {
    struct Case {
        std::u16string utf16;
        std::string wtf8;
        bool valid_utf8;
    };
    const Case cases[] = {
        {u"", "", true},
        {u"Tarnwick.exe", "Tarnwick.exe", true},
        {u"d\u00e9j\u00e0/\u5bb6", "d\xC3\xA9j\xC3\xA0/\xE5\xAE\xB6", true},
        {u"\U0001F642", "\xF0\x9F\x99\x82", true},
        {u"a\xD800z", "a\xED\xA0\x80z", false},                // lone high surrogate
        {u"\xDC00", "\xED\xB0\x80", false},                    // lone low surrogate
        {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", false},  // reversed pair stays two
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wtf8_from_utf16(c.utf16), c.wtf8);
        EXPECT_EQ(utf16_from_wtf8(c.wtf8), c.utf16);
        // Lone surrogates must fail the strict check even though they convert back unchanged.
        EXPECT_EQ(is_valid_utf8(c.wtf8), c.valid_utf8);
    }
}

TEST(Wtf8, UndecodableBytesBecomeReplacementCharacters) {
    // The literals are split because a hex escape would otherwise take the following "b" as
    // another digit.
    EXPECT_EQ(utf16_from_wtf8("a\xFF"
                              "b"),
              u"a\xFFFD"
              u"b");
    EXPECT_EQ(utf16_from_wtf8("\xC0\xAF"), u"\xFFFD\xFFFD");                      // overlong "/"
    EXPECT_EQ(utf16_from_wtf8("\xE5\xAE"), u"\xFFFD\xFFFD");                      // cut short
    // The lead and continuation bytes are well formed but give 0x110000, so the upper bound
    // rejects them; the three bytes left then fail one by one.
    EXPECT_EQ(utf16_from_wtf8("\xF4\x90\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD");  // > U+10FFFF
}

}  // namespace
}  // namespace tarnwick
