#include "text/korean_decoder.hpp"

#include <gtest/gtest.h>

#include "text/decoding_test_support.hpp"

namespace tarnwick {
namespace {

TEST(EucKrDecoder, FollowsTheIndexAndErrorSteps) {
    test::expect_decodes("euc-kr", {
                                       {"41 5C 7F", "A\\\x7F"},
                                       // The first, a middle and the last pointer.
                                       {"81 41", "\uAC02"},
                                       {"B3 75", "\uD005"},
                                       {"FD FE", "\u8A70"},
                                       {"B0 A1", "\uAC00"},
                                       // A pointer without a code point: an ASCII second
                                       // byte is read again.
                                       {"81 5B", "\uFFFD["},
                                       {"C9 A1", "\uFFFD"},
                                       {"FE 41", "\uFFFDA"},
                                       // A second byte below 0x41 or 0xFF.
                                       {"81 40", "\uFFFD@"},
                                       {"81 FF 41", "\uFFFDA"},
                                       // Bytes that cannot start a sequence.
                                       {"80", "\uFFFD"},
                                       {"FF", "\uFFFD"},
                                       // The input ends after a first byte.
                                       {"81", "\uFFFD"},
                                   });
}

}  // namespace
}  // namespace tarnwick
