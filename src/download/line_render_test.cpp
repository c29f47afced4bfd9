#include "download/line_render.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

std::string repeat(std::string_view cell, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += cell;
    return out;
}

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

}  // namespace
}  // namespace tarnwick
