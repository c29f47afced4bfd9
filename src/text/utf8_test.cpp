#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/decoding_test_support.hpp"

namespace tarnwick {
namespace {

TEST(Utf8Decoder, PassesWellFormedTextUnchanged) {
    test::expect_decodes("utf-8", {
                                      {"", ""},
                                      {"7B 22 61 22 7D", "{\"a\"}"},
                                      {"C2 80", "\u0080"},
                                      {"DF BF", "\u07FF"},
                                      {"E0 A0 80", "\u0800"},
                                      {"ED 9F BF", "\uD7FF"},
                                      {"EE 80 80", "\uE000"},
                                      {"EF BF BF", "\uFFFF"},
                                      {"F0 90 80 80", "\U00010000"},
                                      {"F0 9F 98 80", "\U0001F600"},
                                      {"F4 8F BF BF", "\U0010FFFF"},
                                  });
}

TEST(Utf8Decoder, ReplacesEachMaximalIllFormedSubsequenceOnce) {
    test::expect_decodes(
        "utf-8",
        {
            // Bytes that never start a sequence.
            {"80", "\uFFFD"},
            {"BF 41", "\uFFFDA"},
            {"C0 80", "\uFFFD\uFFFD"},  // overlong lead bytes
            {"C1 BF", "\uFFFD\uFFFD"},
            {"F5 80 80 80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
            {"FF FF", "\uFFFD\uFFFD"},
            // The second byte's narrowed ranges: overlong, surrogate, above U+10FFFF.
            {"E0 80 80", "\uFFFD\uFFFD\uFFFD"},
            {"E0 9F BF", "\uFFFD\uFFFD\uFFFD"},
            {"ED A0 80", "\uFFFD\uFFFD\uFFFD"},
            {"ED BF BF", "\uFFFD\uFFFD\uFFFD"},
            {"F0 80 80 80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
            {"F0 8F BF BF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
            {"F4 90 80 80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
            // A truncated sequence is one error; the byte that cut it is read again.
            {"C3", "\uFFFD"},
            {"E2 82", "\uFFFD"},
            {"F0 9F 98", "\uFFFD"},
            {"E2 82 41", "\uFFFDA"},
            {"F0 9F 98 C3 A9", "\uFFFD\u00E9"},
            {"E2 F0 9F 98 80", "\uFFFD\U0001F600"},
            {"C3 C3 A9", "\uFFFD\u00E9"},
            // The Unicode Standard's own example of U+FFFD substitution.
            {"61 F1 80 80 E1 80 C2 62 80 63 80 BF 64", "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        });
}

TEST(Utf8Decoder, ErrorsBetweenLongAsciiRunsKeepTheirPlace) {
    // ASCII is copied in runs, eight bytes at a time: try every length around a word.
    for (std::size_t length = 0; length <= 17; ++length) {
        const std::string ascii(length, 'x');
        std::string out;
        decode_utf8(ascii + "\xE2\x82" + ascii + "\xC3\xA9" + ascii + "\x80" + ascii, out);
        EXPECT_EQ(out, ascii + "\uFFFD" + ascii + "\u00E9" + ascii + "\uFFFD" + ascii) << length;
    }
}

TEST(LossyUtf8, KeepsValidTextAndReplacesEachIllFormedPart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"/home/player/Downloads", "/home/player/Downloads"},
        {"/home/J\xC3\xBCrgen/\xF0\x9F\x93\xA5", "/home/J\xC3\xBCrgen/\xF0\x9F\x93\xA5"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"a\xC3", "a" + fffd},  // cut short at the end
        {"\xE2\x82"
         "x",
         fffd + "x"},                                     // one part, one replacement
        {"\xC0\xAF", fffd + fffd},                        // overlong lead
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\x80\x80", fffd + fffd},                        // stray continuation bytes
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnwick
