#include "text/chinese_decoders.hpp"

#include <gtest/gtest.h>

#include "text/decoding_test_support.hpp"

namespace tarnwick {
namespace {

// gb18030 and GBK decode alike: every case holds for both labels.
constexpr test::DecodeCase gb18030_cases[] = {
    {"41 7F", "A\x7F"},
    {"80", "\u20AC"},
    {"FF", "\uFFFD"},
    // Two bytes: the first, a middle and the last pointer of the index.
    {"81 40", "\u4E02"},
    {"C0 40", "\u7E5E"},
    {"FE FE", "\uE4C5"},
    {"A1 A1", "\u3000"},
    {"A3 A0", "\u3000"},
    // A second byte outside 0x40-0x7E and 0x80-0xFE: an ASCII one is read again.
    {"81 7F", "\uFFFD\x7F"},
    {"81 20 41", "\uFFFD A"},
    {"81 FF 41", "\uFFFDA"},
    // Four bytes: the ranges' first and last pointers, a middle one, and the one exception.
    {"81 30 81 30", "\u0080"},
    {"81 30 84 36", "\u00A5"},
    {"81 35 F4 37", "\uE7C7"},
    {"84 31 A4 39", "\uFFFF"},
    {"90 30 81 30", "\U00010000"},
    {"E3 32 9A 35", "\U0010FFFF"},
    // Four bytes whose pointer lies outside the ranges: one error for all four.
    {"84 31 A5 30 41", "\uFFFDA"},
    {"8F 39 FE 39", "\uFFFD"},
    {"E3 32 9A 36", "\uFFFD"},
    {"FE 39 FE 39", "\uFFFD"},
    // A broken four-byte sequence: only its first byte is lost.
    {"81 30 81 41", "\uFFFD0\u4E04"},
    {"81 30 81 FF", "\uFFFD0\uFFFD"},
    {"81 30 30", "\uFFFD00"},
    {"81 30 FF", "\uFFFD0\uFFFD"},
    // The input ends inside a sequence: one error.
    {"81", "\uFFFD"},
    {"81 30", "\uFFFD"},
    {"81 30 81", "\uFFFD"},
    {"41 81 30 81", "A\uFFFD"},
};

TEST(Gb18030Decoder, FollowsTheIndexRangesAndErrorSteps) {
    test::expect_decodes("gb18030", gb18030_cases);
}

TEST(Gb18030Decoder, GbkDecodesTheSameWay) { test::expect_decodes("gbk", gb18030_cases); }

TEST(Gb18030Decoder, RangesCodePointLimits) {
    EXPECT_EQ(gb18030_ranges_code_point(0), U'\u0080');
    EXPECT_EQ(gb18030_ranges_code_point(35), U'\u00A3');
    EXPECT_EQ(gb18030_ranges_code_point(39419), U'\uFFFF');
    EXPECT_EQ(gb18030_ranges_code_point(39420), std::nullopt);
    EXPECT_EQ(gb18030_ranges_code_point(188999), std::nullopt);
    EXPECT_EQ(gb18030_ranges_code_point(189000), U'\U00010000');
    EXPECT_EQ(gb18030_ranges_code_point(1237575), U'\U0010FFFF');
    EXPECT_EQ(gb18030_ranges_code_point(1237576), std::nullopt);
}

TEST(Big5Decoder, FollowsTheIndexAndErrorSteps) {
    test::expect_decodes("big5", {
                                     {"41 7F", "A\x7F"},
                                     // The first, a middle and the last pointer of the index.
                                     {"87 40", "\u43F0"},
                                     {"C3 B4", "\u7E6B"},
                                     {"FE FE", "\u79D4"},
                                     // A code point beyond the BMP.
                                     {"87 45", "\U00027267"},
                                     {"88 40", "\u31C0"},
                                     // The four pointers that give two code points.
                                     {"88 62", "\u00CA\u0304"},
                                     {"88 64", "\u00CA\u030C"},
                                     {"88 A3", "\u00EA\u0304"},
                                     {"88 A5", "\u00EA\u030C"},
                                     // A pointer without a code point: an ASCII second
                                     // byte is read again.
                                     {"81 40", "\uFFFD@"},
                                     {"81 A1", "\uFFFD"},
                                     // A second byte outside 0x40-0x7E and 0xA1-0xFE.
                                     {"A4 7F", "\uFFFD\x7F"},
                                     {"A4 20", "\uFFFD "},
                                     {"A4 80 41", "\uFFFDA"},
                                     // Bytes that cannot start a sequence.
                                     {"80", "\uFFFD"},
                                     {"FF", "\uFFFD"},
                                     // The input ends after a first byte.
                                     {"A4", "\uFFFD"},
                                 });
}

}  // namespace
}  // namespace tarnwick
