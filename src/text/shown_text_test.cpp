#include "text/shown_text.hpp"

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

// As the updater quotes outside text: nothing a terminal would act on is shown raw.
TEST(QuotedPath, AsTheUpdaterQuotesOutsideTextOnEitherPlatform) {
    struct Case {
        std::string_view path;
        std::string_view posix, windows;
    };
    const Case cases[] = {
        {"data/maps/harbour.pak", R"("data/maps/harbour.pak")", R"("data/maps/harbour.pak")"},
        {"été/🙂.txt", R"("été/🙂.txt")", R"("été/🙂.txt")"},
        {R"(C:\Games\rel\manifest.json)", R"("C:\\Games\\rel\\manifest.json")",
         R"("C:\Games\rel\manifest.json")"},
        {R"(\\server\share\)", R"("\\\\server\\share\\")", R"("\\server\share\")"},
        {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
        {"\u009b2J", R"("\u{9b}2J")", R"("\u{9b}2J")"},
        {"\u0085\\\u009d", R"("\u{85}\\\u{9d}")", R"("\u{85}\\u{9d}")"},
        {"esc\x1b[31m\x7f", R"("esc\u{1b}[31m\u{7f}")", R"("esc\u{1b}[31m\u{7f}")"},
        {"tab\tnew\nline", R"("tab\tnew\nline")", R"("tab\tnew\nline")"},
        {"lone\x9b.pak", "\"lone\uFFFD.pak\"", "\"lone\uFFFD.pak\""},
        {"", R"("")", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted_path(c.path, false), c.posix) << c.path;
        EXPECT_EQ(quoted_path(c.path, true), c.windows) << c.path;
    }
}

}  // namespace
}  // namespace tarnwick
