/*
 * Tests the conversions between UTF-16 and the program's own byte form of text. Valid text must
 * convert exactly in both directions, and lone surrogates must survive a round trip. Ill-formed
 * bytes become U+FFFD, and the display form replaces surrogates as well.
 */
#include "text/utf16.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Utf16, ValidTextBothWays) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Tarnwick.exe", u"Tarnwick.exe"},
        {"C:\\Users\\Zo\xC3\xAB\\Downloads", u"C:\\Users\\Zo\u00EB\\Downloads"},
        {"\xE2\x9C\x85 \xEF\xBF\xBF", u"\u2705 \uFFFF"},
        {"\xF0\x9F\x93\xA6|\xF4\x8F\xBF\xBF", u"\U0001F4E6|\U0010FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(from_utf16(c.utf16), c.utf8) << c.utf8;
    }
}

// A Windows name may hold a surrogate without its partner; it must come back unchanged.
TEST(Utf16, UnpairedSurrogatesSurviveTheRoundTrip) {
    const std::u16string names[] = {
        {u'a', char16_t{0xD800}, u'b'},
        {char16_t{0xDC00}},
        {char16_t{0xDFFF}, char16_t{0xD800}},  // trail before lead is no pair
        {char16_t{0xD83D}},                    // a lead surrogate at the end
        {u'x', char16_t{0xD83D}, char16_t{0xDCE6}, char16_t{0xDC00}},
    };
    for (const auto& name : names) EXPECT_EQ(to_utf16(from_utf16(name)), name);
    // Pins the bytes as well, since a round trip alone would pass with any reversible form. The
    // literal is split because a b straight after \x80 would be read as another hex digit.
    EXPECT_EQ(from_utf16(std::u16string{u'a', char16_t{0xD800}, u'b'}),
              "a\xED\xA0\x80"
              "b");
}

// F4 90 gives a U+FFFD for each byte: 90 is out of range after F4, so the lead is replaced alone
// and the rest are stray.
TEST(Utf16, IllFormedBytesBecomeReplacementCharacters) {
    const struct {
        std::string bytes;
        std::u16string utf16;
    } cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
        {"\xE2\x9C", u"\uFFFD"},        // cut short: one maximal part
        {"\xE2\x9C"
         "x",
         u"\uFFFDx"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80", u"\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf16(c.bytes), c.utf16);
}

// The three bytes of a surrogate give one U+FFFD here, whereas strict UTF-8 decoding would give
// three.
TEST(Utf16, DisplayShowsOneReplacementPerSurrogate) {
    EXPECT_EQ(display_wtf8("a\xED\xA0\x80"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(display_wtf8("Zo\xC3\xAB \xF0\x9F\x93\xA6"), "Zo\xC3\xAB \xF0\x9F\x93\xA6");
    EXPECT_EQ(display_wtf8("\xFF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarnwick
