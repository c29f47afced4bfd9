/*
 * Tests the two halves of turning a response body into text: choosing a label from a content-type
 * value, and decoding bytes under that label. The tests are tables of input and expected text, and
 * each failure message carries the label or the input of its row. They pin the order of decisions:
 * a whole byte-order mark comes first, then the label, then UTF-8 for a label that is not known.
 * The in-place variant is held to the same text as the plain one and is also checked for reusing
 * its input's memory.
 */
#include "text/text_decoding.hpp"

#include <gtest/gtest.h>

#include "text/decoding_test_support.hpp"

namespace tarnwick {
namespace {

using test::hex_bytes;

// The rows fix how forgiving the parser is. A missing closing quote still gives the value, a
// backslash in quotes is dropped, and the first of two charset parameters wins. An empty quoted
// value is kept as an empty label, while an empty unquoted one counts as no parameter and gives
// utf-8. One control or non-ASCII byte rejects the whole value, even when the charset before it
// was readable.
TEST(CharsetLabel, TakesTheCharsetParameterOfAValidMediaType) {
    struct Case {
        const char* content_type;
        const char* label;
    } cases[] = {
        {"application/json; charset=ISO-8859-1", "ISO-8859-1"},
        {"application/json;charset=\"Shift_JIS\"", "Shift_JIS"},
        {"application/json; charset=\"utf\\-16\"", "utf-16"},
        {"application/json; charset=\"unterminated", "unterminated"},
        {"application/json; CHARSET=big5", "big5"},
        {"application/json; foo=bar; charset=gbk", "gbk"},
        {"application/json;;charset=gbk", "gbk"},
        {"application/json; charset=euc-kr; charset=utf-16", "euc-kr"},
        {"application/json; charset=koi8-r  ", "koi8-r"},
        {" Application/JSON ;\tcharset=koi8-r", "koi8-r"},
        {"application/json; charset=\"\"", ""},
        // No usable charset parameter.
        {"application/json", "utf-8"},
        {"application/json; charset", "utf-8"},
        {"application/json; charset=", "utf-8"},
        {"application/json; charset= ;", "utf-8"},
        {"application/json; charset =gbk", "utf-8"},
        {"application/json; char set=gbk", "utf-8"},
        // Not a media type.
        {"", "utf-8"},
        {"application; charset=gbk", "utf-8"},
        {"/json; charset=gbk", "utf-8"},
        {"application/; charset=gbk", "utf-8"},
        {"appli cation/json; charset=gbk", "utf-8"},
        {"application/js@n; charset=gbk", "utf-8"},
        // Not visible ASCII and tabs.
        {"application/json; charset=gbk\x01", "utf-8"},
        {"application/json; charset=gbk\r\n", "utf-8"},
        {"application/json; charset=\"gbk\xC3\xA9\"", "utf-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(charset_label(c.content_type), c.label) << c.content_type;
    // An absent header is a different input from the empty string in the table, though both end in
    // utf-8.
    EXPECT_EQ(charset_label(std::nullopt), "utf-8");
}

// Only tab, line feed, form feed, carriage return and space are trimmed. A vertical tab or a
// no-break space stays part of the label, which is then unknown and falls back to UTF-8, so the
// byte becomes U+FFFD.
TEST(DecodeText, LooksTheLabelUpIgnoringCaseAndSurroundingWhitespace) {
    // 0x80 is the euro sign in windows-1252 (which ISO-8859-1 and ASCII name), a Cyrillic
    // letter in IBM866, and not valid UTF-8.
    struct Case {
        const char* label;
        const char* text;
    } cases[] = {
        {"windows-1252", "\u20AC"},
        {"ISO-8859-1", "\u20AC"},
        {"latin1", "\u20AC"},
        {"US-ASCII", "\u20AC"},
        {" \t\n\f\rLaTiN1 \r\n", "\u20AC"},
        {"IBM866", "\u0410"},
        {"utf-8", "\uFFFD"},
        {"UTF8", "\uFFFD"},
        // Unknown labels mean UTF-8.
        {"", "\uFFFD"},
        {"latin-1", "\uFFFD"},
        {"latin 1", "\uFFFD"},
        {"\vlatin1", "\uFFFD"},
        {"\xC2\xA0latin1", "\uFFFD"},
        {"utf-32", "\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text("\x80", c.label), c.text) << c.label;
}

// Bytes are written in hex so that marks and zero bytes stay visible. After a mark the rest is
// decoded by the mark's encoding: FF FE 00 leaves a single byte of UTF-16, which gives one U+FFFD
// even though the label says utf-8.
TEST(DecodeText, AByteOrderMarkWinsOverTheLabelAndIsRemoved) {
    struct Case {
        const char* bytes;
        const char* label;
        const char* text;
    } cases[] = {
        {"EF BB BF 7B 7D", "utf-8", "{}"},
        {"EF BB BF C3 A9", "windows-1252", "\u00E9"},
        {"EF BB BF EF BB BF", "utf-8", "\uFEFF"},  // only the first mark goes
        {"EF BB BF", "utf-16le", ""},
        {"FF FE 7B 00 E9 00", "utf-8", "{\u00E9"},
        {"FF FE 7B 00", "shift_jis", "{"},
        {"FE FF 00 7B 00 E9", "utf-8", "{\u00E9"},
        {"FE FF 00 7B", "utf-16le", "{"},
        {"FF FE", "replacement", ""},
        {"FF FE 00", "utf-8", "\uFFFD"},
        // Not a whole mark: the label decides.
        {"EF BB 41", "utf-8", "\uFFFDA"},
        {"EF BB 41", "windows-1252", "\u00EF\u00BBA"},
        {"FF 41", "windows-1252", "\u00FFA"},
        {"FE 41", "utf-8", "\uFFFDA"},
        {"7B 00", "utf-16le", "{"},
    };
    // Both entry points run over the same rows, so a change to one that alters its text shows up
    // here. The bytes are built afresh for each call.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(hex_bytes(c.bytes), c.label), c.text) << c.bytes << " " << c.label;
        EXPECT_EQ(decode_text_in_place(hex_bytes(c.bytes), c.label), c.text)
            << c.bytes << " " << c.label;
    }
}

// The 4096 characters keep the strings out of any small-string buffer; a short string lives inside
// its object, and moving it would change the address whatever the decoder did. In the second row
// the mark is removed and the address still matches, so the remaining bytes have to be moved to
// the front of the buffer.
TEST(DecodeText, InPlaceKeepsTheMemoryOfValidUtf8AndReplacesTheRest) {
    struct Case {
        std::string bytes;
        const char* label;
        std::string text;
        bool same_memory;
    } cases[] = {
        {std::string(4096, 'a') + "\xC3\xA9", "utf-8", std::string(4096, 'a') + "\xC3\xA9", true},
        {"\xEF\xBB\xBF" + std::string(4096, 'b'), "windows-1252", std::string(4096, 'b'), true},
        {std::string(4096, 'c') + "\x80", "utf-8", std::string(4096, 'c') + "\uFFFD", false},
        {std::string(4096, 'd') + "\xE9", "iso-8859-1", std::string(4096, 'd') + "\u00E9", false},
    };
    for (auto& c : cases) {
        // The address has to be read before the move, because afterwards c.bytes no longer has a
        // known content.
        const char* before = c.bytes.data();
        const std::string text = decode_text_in_place(std::move(c.bytes), c.label);
        EXPECT_EQ(text, c.text) << c.label;
        EXPECT_EQ(text.data() == before, c.same_memory) << c.label;
    }
}

// Output does not grow with the input: empty stays empty, and any other input gives a single
// U+FFFD, even plain ASCII that would be readable.
TEST(DecodeText, ReplacementTurnsAnyInputIntoOneReplacementCharacter) {
    for (const char* label : {"replacement", "csiso2022kr", "hz-gb-2312", "iso-2022-cn",
                              "iso-2022-cn-ext", "iso-2022-kr"}) {
        EXPECT_EQ(decode_text("", label), "") << label;
        EXPECT_EQ(decode_text("A", label), "\uFFFD") << label;
        EXPECT_EQ(decode_text("{\"files\": {}}\x80\xFF", label), "\uFFFD") << label;
    }
}

// Bytes from 0x80 up map to 0xF780 + (byte - 0x80), so C3 becomes U+F7C3. C3 A9 would be one
// letter in UTF-8 but has to give two characters here.
TEST(DecodeText, XUserDefinedMapsHighBytesToPrivateUse) {
    test::expect_decodes("x-user-defined", {
                                               {"41 7F", "A\x7F"},
                                               {"80", "\uF780"},
                                               {"C3 A9", "\uF7C3\uF7A9"},
                                               {"FF", "\uF7FF"},
                                           });
}

}  // namespace
}  // namespace tarnwick
