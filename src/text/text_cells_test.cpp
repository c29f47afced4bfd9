#include "text/text_cells.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick {
namespace {

constexpr auto unlimited = std::numeric_limits<std::size_t>::max();

TEST(TextCells, CellsOfWhatTheBoardShows) {
    struct Case {
        const char* text;
        std::size_t cells;
    } cases[] = {
        {"[00:00:00] ", 11},
        {"📦", 2},
        {"█▒░", 3},
        {"ü", 1},
        {"u\xCC\x88", 1},  // u + combining diaeresis
        {"地図.pak", 8},
        {"♻️", 1},  // text presentation plus a zero-width selector
        {"\x1b[2J", 4},
        {"\xFF\xC3", 2},  // invalid bytes are drawn as U+FFFD
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(text_cells(c.text), c.cells) << c.text;
}

TEST(TextCells, FittingCutsBeforeTheFirstCharacterThatDoesNotFit) {
    struct Case {
        const char* text;
        std::size_t max_cells;
        const char* fitted;
    } cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 3, "abc"},
        {"ab📦c", 3, "ab"},  // the emoji would need a fourth cell
        {"ab📦c", 4, "ab📦"},
        {"█░░", 2, "█░"},
        {"ab\xCC\x88"
         "c",
         2, "ab\xCC\x88"},  // a combining mark stays with its letter
        {"abc", 0, ""},
        {"abc", unlimited, "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_to_cells(c.text, c.max_cells), c.fitted) << c.text;
}

TEST(TextCells, ControlCharactersCannotReachTheTerminal) {
    // A path from the server must not move the cursor or start an escape sequence.
    EXPECT_EQ(fit_to_cells("a\nb\rc\x1b[1Ad\x7f\xC2\x9B", unlimited),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD[1Ad\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(fit_to_cells("x\xE2\x82", unlimited), "x\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(fit_to_cells("\xED\xA0\x80", unlimited), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarnwick
