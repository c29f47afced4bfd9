/*
 * Runs short byte sequences through decode_text under an encoding label, so the label lookup and
 * the choice of index are tested together with the table decoder.
 */
#include "text/single_byte_decoder.hpp"

#include <gtest/gtest.h>

#include "text/decoding_test_support.hpp"

namespace tarnwick {
namespace {

// Bytes 80 and FF hit the first and last index entries, where an offset wrong by one would show;
// U+FFFD marks the bytes without a code point.
TEST(SingleByteDecoder, MapsHighBytesThroughTheEncodingsIndex) {
    struct Case {
        const char* label;
        const char* bytes;
        // A view with an explicit length, because the koi8-r row starts with a NUL that would end
        // a C string.
        std::string_view text;
    } cases[] = {
        // ASCII stands for itself in every one.
        {"koi8-r", "00 41 7F", {"\0A\x7F", 3}},
        {"windows-1252", "80 81 8D 9F A0 E9 FF", "\u20AC\u0081\u008D\u0178\u00A0\u00E9\u00FF"},
        {"iso-8859-2", "A1 B1 FF", "\u0104\u0105\u02D9"},
        {"iso-8859-3", "A4 A5 A6", "\u00A4\uFFFD\u0124"},  // 0xA5 has no code point
        {"iso-8859-6", "A0 A1 C1 FF", "\u00A0\uFFFD\u0621\uFFFD"},
        {"iso-8859-8", "E0 FD FE FF", "\u05D0\u200E\u200F\uFFFD"},
        {"iso-8859-8-i", "E0 FD FE FF", "\u05D0\u200E\u200F\uFFFD"},
        {"ibm866", "80 AF FF", "\u0410\u043F\u00A0"},
        {"koi8-u", "A4 C1", "\u0454\u0430"},
        {"macintosh", "80 DB FF", "\u00C4\u20AC\u02C7"},
        {"windows-874", "80 DB DF", "\u20AC\uFFFD\u0E3F"},
        {"windows-1251", "C0 FF", "\u0410\u044F"},
        {"windows-1255", "CA D9 FF", "\u05BA\uFFFD\uFFFD"},
        {"x-mac-cyrillic", "80 FF", "\u0410\u20AC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(test::hex_bytes(c.bytes), c.label), c.text) << c.label;
    }
}

}  // namespace
}  // namespace tarnwick
