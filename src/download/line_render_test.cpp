/*
 * Checks the drawn text character by character, mostly through tables of cases whose name or input
 * is printed on a mismatch. The tests cover the parts (times, bars, byte figures) and whole lines
 * put together by render_line, some in the real file line style and some in small templates. The
 * inputs are fixed values and no clock is read, so the results do not depend on when or how fast
 * the tests run.
 */
#include "download/line_render.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Repeats a whole character, which may be several bytes long, as std::string's own count and char
// constructor could not.
std::string repeat(std::string_view cell, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += cell;
    return out;
}

// The bar has 40 cells, and a file counted as one unit shows it either empty or full. The failed
// case stays at position 0, so its bar is empty however long it ran. The empty text still leaves
// the template's space after the bar.
TEST(LineRender, FileLinesAsTheUserSeesThem) {
    const auto empty = repeat("░", 40);
    const auto full = repeat("█", 40);
    struct Case {
        const char* name;
        LineView line;
        std::string shown;
    } cases[] = {
        {"in flight",
         {seconds(0), 0, 1, "data/maps/harbour.pak"},
         "[00:00:00] 📦 " + empty + " data/maps/harbour.pak"},
        {"complete",
         {seconds(7), 1, 1, "data/maps/harbour.pak"},
         "[00:00:07] 📦 " + full + " data/maps/harbour.pak"},
        {"failed",
         {hours(3) + minutes(5) + seconds(9), 0, 1,
          "data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)"},
         "[03:05:09] 📦 " + empty +
             " data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)"},
        {"a day on",
         {hours(25), 1, 1, "Tarnwick.exe"},
         "[1d 01:00:00] 📦 " + full + " Tarnwick.exe"},
        {"tabs", {seconds(0), 0, 1, "a\tb"}, "[00:00:00] 📦 " + empty + " a        b"},
        {"empty text", {seconds(0), 0, 1, ""}, "[00:00:00] 📦 " + empty + " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_line(file_line_style(), c.line), c.shown) << c.name;
}

// The cases stand on both sides of the day boundary, where the prefix appears and the hours start
// again at 00. A negative time is shown as zero.
TEST(LineRender, ElapsedTime) {
    struct Case {
        seconds elapsed;
        const char* shown;
    } cases[] = {
        {seconds(0), "00:00:00"},
        {seconds(7), "00:00:07"},
        {hours(1) + minutes(2) + seconds(3), "01:02:03"},
        {hours(23) + minutes(59) + seconds(59), "23:59:59"},
        {hours(24), "1d 00:00:00"},
        {hours(26), "1d 02:00:00"},
        {hours(24 * 12 + 5), "12d 05:00:00"},
        {seconds(-3), "00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsed_precise(c.elapsed), c.shown) << c.elapsed.count();
}

// The cell count is cut down, not rounded: 1 of 2 over 3 cells is 1.5, which fills one. At 1 of 10
// over 2 cells the head cell is 0.2 done, so it shows the character nearest to "empty". A position
// past the length, 5 of 4, gives a full bar, and a width of 0 gives no text at all.
TEST(LineRender, BarCells) {
    struct Case {
        const char* chars;
        std::size_t width;
        std::uint64_t position, length;
        const char* shown;
    } cases[] = {
        // A one-unit line is either empty or full: the head never shows.
        {"█▒░", 4, 0, 1, "░░░░"}, {"█▒░", 4, 1, 1, "████"}, {"█▒░", 4, 1, 2, "██▒░"},
        {"█▒░", 4, 3, 4, "███▒"}, {"█▒░", 4, 5, 4, "████"}, {"█▒░", 1, 1, 2, "▒"},
        {"█▓▒░", 2, 7, 20, "▓░"},  // 0.7 of the head cell done: the character nearer "full"
        {"█▓▒░", 2, 1, 10, "▒░"}, {"#-", 3, 1, 2, "#--"},  // no head character to draw
        {"█▒░", 0, 1, 2, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_bar(c.chars, c.width, c.position, c.length), c.shown)
            << c.chars << " " << c.position << "/" << c.length;
    }
}

// The line is complete, so its bars consist of "#" alone and only the widths vary. The style after
// the dot must not disturb the width before it, and a brace that is never closed is copied like
// any text.
TEST(LineRender, TemplatePlaceholders) {
    const LineView line{seconds(61), 1, 1, "x"};
    struct Case {
        const char* template_text;
        const char* shown;
    } cases[] = {
        {"{msg}|{bar:3}|{elapsed_precise}", "x|###|00:01:01"},
        {"{bar:2.cyan/blue} {msg}", "## x"},
        {"{pos}/{len} {msg}", "/ x"},  // placeholders this program does not use show nothing
        {"no placeholder", "no placeholder"},
        {"open { brace", "open { brace"},
        {"{msg}{msg}", "xx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_line({c.template_text, "#>-"}, line), c.shown) << c.template_text;
    }
}

// The pairs 59 and 60 s, and 89 and 90 s, pin the change of unit and the rounding. 59 min 30 s
// rounds to 60 minutes and must read "1 h left", without "0 min"; 30 hours stay hours, as no days
// are split off.
TEST(LineRender, TimeLeft) {
    struct Case {
        seconds left;
        const char* shown;
    } cases[] = {
        {seconds(0), "0 s left"},
        {seconds(3), "3 s left"},
        {seconds(59), "59 s left"},
        {seconds(60), "1 min left"},
        {seconds(89), "1 min left"},
        {seconds(90), "2 min left"},
        {minutes(59), "59 min left"},
        {minutes(59) + seconds(30), "1 h left"},
        {hours(2) + minutes(5), "2 h 5 min left"},
        {hours(30), "30 h left"},
    };
    for (const auto& c : cases) EXPECT_EQ(time_left(c.left), c.shown) << c.left.count();
}

TEST(LineRender, ByteFigures) {
    constexpr std::uint64_t MiB = 1 << 20, GiB = MiB << 10;
    struct Case {
        const char* name;
        ByteCount count;
        const char* shown;
    } cases[] = {
        {"all known",
         {GiB + GiB / 5 + 1, 4 * GiB, 48 * MiB},
         "1.2 GiB of 4.0 GiB · 48 MiB/s · 1 min left"},
        {"no speed yet", {GiB, 4 * GiB, std::nullopt}, "1.0 GiB of 4.0 GiB"},
        {"unknown total", {12 * MiB, std::nullopt, 3 * MiB}, "12 MiB · 3.0 MiB/s"},
        {"unknown total, no speed yet", {12 * MiB, std::nullopt, std::nullopt}, "12 MiB"},
        {"stalled", {MiB, 4 * MiB, 0}, "1.0 MiB of 4.0 MiB · 0 B/s"},
        // A second that has begun is a second left.
        {"under a second",
         {4 * MiB - 1, 4 * MiB, 900 * MiB},
         "3.9 MiB of 4.0 MiB · 900 MiB/s · 1 s left"},
        {"all there", {4 * MiB, 4 * MiB, 900 * MiB}, "4.0 MiB of 4.0 MiB · 900 MiB/s"},
        {"hours", {0, 40 * GiB, 1 * MiB}, "0 B of 40 GiB · 1.0 MiB/s · 11 h 23 min left"},
    };
    for (const auto& c : cases) EXPECT_EQ(byte_figures(c.count), c.shown) << c.name;
}

// A quarter of 40 cells is exactly 10, so the head cell has just begun and is drawn after them,
// leaving 29 empty ones.
TEST(LineRender, ABarFillsWithBytes) {
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    const LineView quarter{seconds(75), GiB, 4 * GiB, "data/world.pak  1.0 GiB of 4.0 GiB"};
    EXPECT_EQ(render_line(file_line_style(), quarter), "[00:01:15] 📦 " + repeat("█", 10) + "▒" +
                                                           repeat("░", 29) +
                                                           " data/world.pak  1.0 GiB of 4.0 GiB");
}

}  // namespace
}  // namespace tarnwick
