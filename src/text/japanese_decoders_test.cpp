#include "text/japanese_decoders.hpp"

#include <gtest/gtest.h>

#include "text/decoding_test_support.hpp"

namespace tarnwick {
namespace {

TEST(EucJpDecoder, FollowsTheIndexesAndErrorSteps) {
    test::expect_decodes("euc-jp", {
                                       {"41 5C 7E 7F", "A\\~\x7F"},
                                       // JIS X 0208: first, middle and last reachable pointer.
                                       {"A1 A1", "\u3000"},
                                       {"D1 A3", "\u50B3"},
                                       {"FC FE", "\uFF02"},
                                       // Half-width katakana after 0x8E.
                                       {"8E A1", "\uFF61"},
                                       {"8E DF", "\uFF9F"},
                                       {"8E E0", "\uFFFD"},
                                       {"8E 41", "\uFFFDA"},
                                       // JIS X 0212 after 0x8F: first, middle, last pointer.
                                       {"8F A2 AF", "\u02D8"},
                                       {"8F CD CA", "\u759C"},
                                       {"8F ED E3", "\u9FA5"},
                                       // Its pointer 0 has no code point; the next pair is
                                       // JIS X 0208 again.
                                       {"8F A1 A1 A1 A1", "\uFFFD\u3000"},
                                       {"8F A1 41", "\uFFFDA"},
                                       {"8F 41", "\uFFFDA"},
                                       // A second byte outside 0xA1-0xFE.
                                       {"A1 41", "\uFFFDA"},
                                       {"A1 FF 41", "\uFFFDA"},
                                       // Bytes that cannot start a sequence.
                                       {"80", "\uFFFD"},
                                       {"A0", "\uFFFD"},
                                       {"FF", "\uFFFD"},
                                       // The input ends inside a sequence.
                                       {"A1", "\uFFFD"},
                                       {"8E", "\uFFFD"},
                                       {"8F", "\uFFFD"},
                                       {"8F A1", "\uFFFD"},
                                   });
}

TEST(Iso2022JpDecoder, SwitchesSetsByEscapeSequences) {
    test::expect_decodes(
        "iso-2022-jp",
        {
            {"41 5C 7E", "A\\~"},
            // JIS X 0208 after ESC $ B or ESC $ @: first, middle and last reachable pointer.
            {"1B 24 42 21 21", "\u3000"},
            {"1B 24 42 51 23", "\u50B3"},
            {"1B 24 40 7C 7E", "\uFF02"},
            // JIS X 0201 Roman after ESC ( J, katakana after ESC ( I, ASCII after ESC ( B.
            {"1B 28 4A 5C 7E 41", "\u00A5\u203EA"},
            {"1B 28 49 21 5F", "\uFF61\uFF9F"},
            {"1B 28 49 5F 1B 28 42 41", "\uFF9FA"},
            {"1B 28 42", ""},
        });
}

TEST(Iso2022JpDecoder, FollowsTheErrorSteps) {
    test::expect_decodes("iso-2022-jp",
                         {
                             // Bytes outside each state's set.
                             {"0E 0F", "\uFFFD\uFFFD"},
                             {"41 80", "A\uFFFD"},
                             {"1B 28 4A 0E", "\uFFFD"},
                             {"1B 28 49 60", "\uFFFD"},
                             {"1B 24 42 20", "\uFFFD"},
                             // Two escape sequences with nothing between them.
                             {"1B 28 4A 1B 28 42 41", "\uFFFDA"},
                             {"1B 24 42 1B 28 42", "\uFFFD"},
                             // A pair without a code point, and a pair cut short: the cutting byte
                             // is lost, unless it is an escape, which still switches.
                             {"1B 24 42 22 2F", "\uFFFD"},
                             {"1B 24 42 21 0A 1B 28 42 41", "\uFFFDA"},
                             {"1B 24 42 21 1B 28 42 41", "\uFFFDA"},
                             {"1B 24 42 21", "\uFFFD"},
                             {"1B 24 40 21 21 41", "\u3000\uFFFD"},
                             // Not an escape sequence: ESC is the error and what followed is read
                             // again, in the set that was in use.
                             {"1B 41", "\uFFFDA"},
                             {"1B", "\uFFFD"},
                             {"1B 28 58", "\uFFFD(X"},
                             {"1B 28", "\uFFFD("},
                             {"1B 24", "\uFFFD$"},
                             {"1B 24 42 1B 28 58 21 21", "\uFFFD\uFFFD\u3000"},
                             {"1B 24 42 1B", "\uFFFD"},
                         });
}

TEST(ShiftJisDecoder, FollowsTheIndexAndErrorSteps) {
    test::expect_decodes("shift_jis", {
                                          {"41 5C 7E 7F 80", "A\\~\x7F\u0080"},
                                          {"A1 DF", "\uFF61\uFF9F"},
                                          // The first, a middle and the last pointer.
                                          {"81 40", "\u3000"},
                                          {"9A 48", "\u550F"},
                                          {"FC 4B", "\u9ED1"},
                                          {"82 A0", "\u3042"},
                                          // The user-defined area: pointers 8836 to 10715.
                                          {"F0 40", "\uE000"},
                                          {"F9 FC", "\uE757"},
                                          // A pointer without a code point: an ASCII second
                                          // byte is read again.
                                          {"82 40", "\uFFFD@"},
                                          {"81 AD", "\uFFFD"},
                                          {"EF 40", "\uFFFD@"},
                                          // A second byte outside 0x40-0x7E and 0x80-0xFC.
                                          {"81 7F", "\uFFFD\x7F"},
                                          {"81 20", "\uFFFD "},
                                          {"81 FD 41", "\uFFFDA"},
                                          // Bytes that cannot start a sequence.
                                          {"A0", "\uFFFD"},
                                          {"FD FE FF", "\uFFFD\uFFFD\uFFFD"},
                                          // The input ends after a first byte.
                                          {"81", "\uFFFD"},
                                      });
}

}  // namespace
}  // namespace tarnwick
