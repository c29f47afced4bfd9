/*
 * Checks the parts of the step report that depend only on their arguments: how an elapsed time is
 * rounded and given its unit, when tags are styled, and the exact escape bytes around a styled
 * tag. The first two tests run tables of cases through one function each, and the last compares
 * whole strings. Neither the environment nor standard output is touched.
 */
#include "bin/updater/step_report.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using std::chrono::nanoseconds;

// The unit is chosen from the time before rounding, so a value just under a boundary shows as
// 1000.00 of the smaller unit. 999'996'000 ns is 999 ms and 996'000 ns; at 10'000 ns per hundredth
// that is 99 with 6'000 left over, which rounds up to 100 and carries into 1000.00ms.
TEST(ElapsedText, TwoDecimalsInTheLargestWholeUnit) {
    struct Case {
        std::int64_t ns;
        const char* text;
    } cases[] = {
        // The examples of the step report.
        {3'456'789'000, "3.46s"},
        {125'500'000'000, "125.50s"},
        {2'000'000'000, "2.00s"},
        {250'000'000, "250.00ms"},
        {999'996'000, "1000.00ms"},
        {12'345, "12.35\u00b5s"},
        {500, "500.00ns"},
        // Unit boundaries.
        {0, "0.00ns"},
        {999, "999.00ns"},
        {1'000, "1.00\u00b5s"},
        {999'999, "1000.00\u00b5s"},
        {1'000'000, "1.00ms"},
        {999'999'999, "1000.00ms"},
        {1'000'000'000, "1.00s"},
        // Half up on what was cut, and no further.
        {1'234'999, "1.23ms"},
        {1'235'000, "1.24ms"},
        {1'234'999'999, "1.23s"},
        {1'235'000'000, "1.24s"},
        {1'994, "1.99\u00b5s"},
        {1'995, "2.00\u00b5s"},
        {59'999'999'999, "60.00s"},
        // Seconds never turn into minutes.
        {3'725'000'000'000, "3725.00s"},
        {INT64_MAX, "9223372036.85s"},
        // A clock that went backwards counts as no time.
        {-5, "0.00ns"},
        {INT64_MIN, "0.00ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsed_text(nanoseconds{c.ns}), c.text) << c.ns;
}

TEST(DecideColour, TerminalAndEnvironment) {
    using V = std::optional<std::string_view>;
    // An unset variable and an empty one are different inputs: an empty CLICOLOR_FORCE still
    // forces styling, an unset one does not.
    const V unset;
    struct Case {
        bool terminal;
        V clicolor;
        V force;
        bool styled;
    } cases[] = {
        {true, unset, unset, true},
        {true, "1", unset, true},
        {true, "", unset, true},
        {true, "0", unset, false},
        {false, unset, unset, false},
        {false, "1", unset, false},
        // Forcing works on redirected output and beats CLICOLOR=0; only "0" does not force.
        {false, unset, "1", true},
        {false, unset, "", true},
        {false, "0", "yes", true},
        {true, "0", "1", true},
        {false, unset, "0", false},
        {true, unset, "0", true},
        {true, "0", "0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_colour(c.terminal, c.clicolor, c.force), c.styled)
            << c.terminal << " CLICOLOR=" << c.clicolor.value_or("(unset)")
            << " CLICOLOR_FORCE=" << c.force.value_or("(unset)");
    }
}

TEST(StepTag, BoldThenDimThenResetWhenStyled) {
    for (int step = 1; step <= 5; ++step) {
        const std::string tag = "[" + std::to_string(step) + "/5]";
        EXPECT_EQ(step_tag(step, false), tag);
        EXPECT_EQ(step_tag(step, true), "\x1b[1m\x1b[2m" + tag + "\x1b[0m");
    }
}

}  // namespace
}  // namespace tarnwick
