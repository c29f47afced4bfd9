/*
 * Compares formatted and wrapped run errors with literal text, spaces and line feeds included. The
 * errors come from a local helper that takes the causes and the trace as given, so the expected
 * reports do not depend on the environment or on a real stack. The wrapping test also formats its
 * results, which ties the order of the causes to the numbers printed before them.
 */
#include "support/run_error.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Captures no trace: a report here has a backtrace section only when the test passes one.
RunError error(std::string message, std::vector<std::string> causes = {},
               std::optional<std::string> backtrace = std::nullopt) {
    return RunError{std::move(message), std::move(causes), std::move(backtrace), 1, false};
}

TEST(FormatReport, CauseForms) {
    struct Case {
        const char* name;
        RunError error;
        std::string report;
    } cases[] = {
        {"no causes", error("builder error"), "builder error"},
        {"top message lines are not indented", error("first\nsecond"), "first\nsecond"},
        {"one cause", error("Failed to launch game", {"No such file or directory (os error 2)"}),
         "Failed to launch game\n\nCaused by:\n    No such file or directory (os error 2)"},
        {"three causes", error("top", {"a", "b", "c"}),
         "top\n\nCaused by:\n    0: a\n    1: b\n    2: c"},
        {"multi-line single cause", error("top", {"line one\nline two\nline three"}),
         "top\n\nCaused by:\n    line one\n    line two\n    line three"},
        {"multi-line numbered cause", error("top", {"line one\nline two", "next"}),
         "top\n\nCaused by:\n    0: line one\n       line two\n    1: next"},
        {"empty line inside a cause", error("top", {"a\n\nb"}),
         "top\n\nCaused by:\n    a\n    \n    b"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which case failed.
    for (const auto& c : cases) EXPECT_EQ(format_report(c.error), c.report) << c.name;
}

TEST(FormatReport, IndexesAreRightAlignedInFiveColumns) {
    std::vector<std::string> causes;
    // Eleven causes give the indexes 0 to 10, the fewest that reach two digits.
    for (int i = 0; i < 11; ++i) causes.push_back("cause " + std::to_string(i));
    const std::string report = format_report(error("top", causes));
    // The leading line feed pins the whole padding: four spaces before 9, three before 10.
    EXPECT_NE(report.find("\n    9: cause 9\n   10: cause 10"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("   10: cause 10")) << report;
}

TEST(FormatReport, BacktraceSectionHasTrailingWhiteSpaceTrimmed) {
    // Only the end is trimmed; the spaces before "0: main" belong to the trace's own layout and
    // have to survive.
    EXPECT_EQ(format_report(error("top", {}, "   0: main\n   1: start  \n\n")),
              "top\n\nStack backtrace:\n   0: main\n   1: start");
    EXPECT_EQ(format_report(error("top", {"why"}, "   0: main\n")),
              "top\n\nCaused by:\n    why\n\nStack backtrace:\n   0: main");
}

TEST(WrapRunError, ContextOnTopThenInnerMessageThenInnerCauses) {
    auto wrapped =
        wrap_run_error("Failed to launch game", error("inner", {"deeper", "deepest"}, "trace"));
    // The fields are checked before the report, so a failure shows whether the wrapping or the
    // formatting went wrong.
    EXPECT_EQ(wrapped.message, "Failed to launch game");
    EXPECT_EQ(wrapped.causes, (std::vector<std::string>{"inner", "deeper", "deepest"}));
    EXPECT_EQ(wrapped.backtrace, "trace");
    EXPECT_EQ(format_report(wrapped),
              "Failed to launch game\n\nCaused by:\n    0: inner\n    1: deeper\n    2: deepest"
              "\n\nStack backtrace:\ntrace");

    // An inner error without causes leaves exactly one after wrapping, so the report takes the
    // form without numbers.
    auto once =
        wrap_run_error("Failed to launch game", error("No such file or directory (os error 2)"));
    EXPECT_EQ(format_report(once),
              "Failed to launch game\n\nCaused by:\n    No such file or directory (os error 2)");
    // Wrapping does not capture a trace of its own when the inner error has none.
    EXPECT_FALSE(once.backtrace.has_value());
}

}  // namespace
}  // namespace tarnwick
