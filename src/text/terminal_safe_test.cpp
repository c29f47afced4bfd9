#include "text/terminal_safe.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(TerminalSafe, ControlsAndIllFormedBytesBecomeReplacementCharacters) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"data/maps/harbour.pak", "data/maps/harbour.pak"},
        {"地図 ♻️ ü.pak", "地図 ♻️ ü.pak"},
        {"\x1b]0;pwned\x07x", "�]0;pwned�x"},  // window title
        {"\x1b[2J\x1b[H", "�[2J�[H"},          // clear screen, cursor home
        {"a\nb\rc\td", "a�b�c�d"},             // line feeds would draw lines of their own
        {std::string_view{"a\0b", 3}, "a�b"},  // NUL
        {"\x7f", "�"},                         // DEL
        {"\xc2\x9b"
         "31m",
         "�31m"},  // C1 CSI as a character
        {"\x9b"
         "31m",
         "�31m"},                                  // C1 CSI as a stray byte
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // just above the C1 range
        {"\xe2\x82", "�"},                         // truncated sequence: one replacement
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_safe(c.text), c.shown) << c.text;
        EXPECT_EQ(shown_on(c.text, true), c.shown) << c.text;
        EXPECT_EQ(shown_on(c.text, false), c.text) << "a file or pipe gets the bytes unchanged";
    }
}

}  // namespace
}  // namespace tarnwick
