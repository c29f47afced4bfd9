/*
 * Tests UTF-16 decoding in both byte orders through the utf-16le and utf-16be labels. Each row
 * gives hex bytes and the text they must become. The rows cover valid units and pairs, surrogates
 * without a partner and input that stops inside a unit.
 */
#include "text/utf16_decoder.hpp"

#include <gtest/gtest.h>

#include "text/decoding_test_support.hpp"

namespace tarnwick {
namespace {

// 3D D8 3D D8 00 DE shows why the unit after a lone surrogate is read again: the second D83D pairs
// with DE00 instead of being lost. 3D D8 41 ends with both a surrogate and a byte pending, and
// still gives one U+FFFD.
TEST(Utf16Decoder, LittleEndian) {
    test::expect_decodes("utf-16le", {
                                         {"", ""},
                                         {"7B 00 E9 00 AC 20", "{\u00E9\u20AC"},
                                         {"FF FF", "\uFFFF"},
                                         {"3D D8 00 DE", "\U0001F600"},
                                         {"FF DB FF DF", "\U0010FFFF"},
                                         // A leading surrogate without its pair; the unit
                                         // after it is read again.
                                         {"3D D8 41 00", "\uFFFDA"},
                                         {"3D D8 3D D8 00 DE", "\uFFFD\U0001F600"},
                                         {"3D D8", "\uFFFD"},
                                         {"3D D8 41", "\uFFFD"},
                                         // A trailing surrogate on its own.
                                         {"00 DE 41 00", "\uFFFDA"},
                                         {"00 DE 3D D8", "\uFFFD\uFFFD"},
                                         // An odd byte at the end.
                                         {"41 00 42", "A\uFFFD"},
                                     });
}

// The same kinds of input with the bytes of each unit swapped, so a mix-up of the two orders
// cannot pass both tests.
TEST(Utf16Decoder, BigEndian) {
    test::expect_decodes("utf-16be", {
                                         {"00 7B 00 E9 20 AC", "{\u00E9\u20AC"},
                                         {"D8 3D DE 00", "\U0001F600"},
                                         {"D8 3D 00 41", "\uFFFDA"},
                                         {"DE 00 00 41", "\uFFFDA"},
                                         {"D8 3D", "\uFFFD"},
                                         {"00 41 00", "A\uFFFD"},
                                     });
}

}  // namespace
}  // namespace tarnwick
