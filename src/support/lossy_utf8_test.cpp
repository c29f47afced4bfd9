#include "support/lossy_utf8.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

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
