#include "download/board_frame.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick {
namespace {

constexpr auto none = std::numeric_limits<std::size_t>::max();

TEST(BoardFrame, FirstLineToRedraw) {
    struct Case {
        std::size_t drawn, first_changed, rows, first;
    } cases[] = {
        {0, none, 0, 0},   // first redraw: everything is new
        {3, none, 0, 3},   // nothing changed: only new lines are written
        {3, 1, 0, 1},      // from the first changed line down
        {3, 0, 24, 0},     // everything fits on the screen
        {30, 2, 24, 7},    // lines 0 to 6 have scrolled off a 24-row screen
        {30, 28, 24, 28},  // a change near the bottom needs no clamping
        {5, 0, 1, 5},      // a one-row terminal can only append
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_line_to_redraw(c.drawn, c.first_changed, c.rows), c.first)
            << c.drawn << " " << c.first_changed << " " << c.rows;
    }
}

TEST(BoardFrame, RewritesEachLineOnItsRow) {
    const std::vector<std::string> lines{"one", "two 📦"};
    EXPECT_EQ(board_frame(0, lines, 0), "\rone\x1b[K\n\rtwo 📦\x1b[K\n");
    EXPECT_EQ(board_frame(2, lines, 80), "\r\x1b[2Aone\x1b[K\n\rtwo 📦\x1b[K\n");
    EXPECT_EQ(board_frame(1, {}, 80), "\r\x1b[1A");
}

TEST(BoardFrame, LinesAreCutToLeaveTheLastColumnFree) {
    const std::vector<std::string> lines{"abcdef", "ab📦", "abc"};
    EXPECT_EQ(board_frame(0, lines, 4), "\rabc\x1b[K\n\rab\x1b[K\n\rabc\x1b[K\n");
    EXPECT_EQ(board_frame(0, lines, 1), "\r\x1b[K\n\r\x1b[K\n\r\x1b[K\n");
}

}  // namespace
}  // namespace tarnwick
