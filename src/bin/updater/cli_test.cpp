/*
 * Runs parse_command_line on whole command lines and compares either the Args or the exact text,
 * stream and status of the CliExit. Accepted forms, help and version, the name shown in the usage
 * line and the errors each have their own tests. One error test spells the layouts out in full;
 * the larger one builds its texts from small helpers, so that a row holds just what differs. Since
 * the parse prints nothing, no output has to be captured.
 */
#include "bin/updater/cli.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// "(default: 3)" is part of the option's own help text, while "[default: 3]" is added from its
// default value; both appear, and a new default has to change both.
constexpr const char* help_screen =
    "Usage: tarnwick-updater [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -s, --start          Launch the game after updating\n"
    "  -c, --count <COUNT>  Maximum number of concurrent downloads (default: 3) [default: 3]\n"
    "  -d, --dry-run        Dry-run: check which files would be updated without downloading\n"
    "  -h, --help           Print help\n"
    "  -V, --version        Print version\n";

// The program path can be replaced because the usage line takes its name from there; the default
// leads to the command's own name.
std::variant<Args, CliExit> parse(std::vector<std::string> args,
                                  std::string program = "/opt/game/tarnwick-updater") {
    args.insert(args.begin(), std::move(program));
    return parse_command_line(args);
}

// Brackets make empty arguments and stray spaces visible in a failure message: {"--count", " 5"}
// becomes "[--count] [ 5] ".
std::string describe(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) out += "[" + arg + "] ";
    return out;
}

// Rows differ mainly in spelling: long and short options, flags joined in either order, and a
// value that follows as its own word, after an equals sign or directly. The count may have a plus
// sign and leading zeros, so "+7" and "007" both give 7.
TEST(CommandLine, AcceptedForms) {
    // The largest count that fits. At its last digit parse_count compares 1844674407370955161 with
    // (max - 5) / 10, which is the same number, and so accepts it; the number after it is among
    // the errors below.
    constexpr std::uint64_t max = 18446744073709551615u;
    struct Case {
        std::vector<std::string> args;
        bool start;
        // 3 wherever the row gives no count: the declared default then goes through parse_count
        // like a typed value.
        std::uint64_t count;
        bool dry_run;
    } cases[] = {
        {{}, false, 3, false},
        {{"-s"}, true, 3, false},
        {{"--start"}, true, 3, false},
        {{"-d"}, false, 3, true},
        {{"--dry-run"}, false, 3, true},
        {{"-sd"}, true, 3, true},
        {{"-ds"}, true, 3, true},
        {{"--start", "-d"}, true, 3, true},
        {{"--count", "5"}, false, 5, false},
        {{"--count=5"}, false, 5, false},
        {{"-c5"}, false, 5, false},
        {{"-c=5"}, false, 5, false},
        {{"-c", "5"}, false, 5, false},
        {{"--count=+7"}, false, 7, false},
        {{"-c7"}, false, 7, false},
        {{"--count", "007"}, false, 7, false},
        {{"-c+1"}, false, 1, false},
        // A value-taking short option takes the rest of its cluster.
        {{"-sdc5"}, true, 5, true},
        {{"-dc", "9"}, false, 9, true},
        {{"-sc=12"}, true, 12, false},
        {{"--count", std::to_string(max)}, false, max, false},
        {{"--count=2305843009213693952"}, false, 2305843009213693952u, false},
        // "--" ends the options; with nothing after it there is nothing to refuse.
        {{"-s", "--"}, true, 3, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        // The message is evaluated only when the assertion fails, so std::get<CliExit> cannot
        // throw on a good row.
        ASSERT_TRUE(std::holds_alternative<Args>(parsed))
            << describe(c.args) << std::get<CliExit>(parsed).text;
        const auto& args = std::get<Args>(parsed);
        EXPECT_EQ(args.start, c.start) << describe(c.args);
        EXPECT_EQ(args.count, c.count) << describe(c.args);
        EXPECT_EQ(args.dry_run, c.dry_run) << describe(c.args);
    }
}

// The arguments are read from left to right, and the first of help and version to be reached wins:
// "-hV" prints help and "-Vh" the version. What follows is not looked at, be it an unknown option
// or a byte that is not UTF-8. What comes before must be valid.
TEST(CommandLine, HelpAndVersionEndTheParseWhenReached) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, help_screen},
        {{"-h"}, help_screen},
        {{"-s", "--help", "--bogus", "--start"}, help_screen},
        {{"-sh"}, help_screen},
        {{"-hV"}, help_screen},
        {{"-V"}, "tarnwick-updater 1.0.0\n"},
        {{"--version"}, "tarnwick-updater 1.0.0\n"},
        {{"-Vh"}, "tarnwick-updater 1.0.0\n"},
        {{"--version", "extra", "\xff"}, "tarnwick-updater 1.0.0\n"},
        {{"--count", "4", "-V"}, "tarnwick-updater 1.0.0\n"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << describe(c.args);
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.text, c.out) << describe(c.args);
        // Asked-for text belongs on standard output with status 0, unlike the errors below.
        EXPECT_FALSE(exit.to_stderr) << describe(c.args);
        EXPECT_EQ(exit.status, 0) << describe(c.args);
    }
}

// The usage line shows what the user typed, without its folders, so that it can be copied; the
// version line keeps the command's name even for a renamed file.
TEST(CommandLine, UsageNamesTheInvokedFileButVersionNamesTheCommand) {
    auto help = std::get<CliExit>(parse({"--help"}, "/home/me/bin/other-name"));
    // The options follow the usage line directly, as this command takes no positional argument and
    // so has no "Arguments:" block.
    EXPECT_TRUE(help.text.starts_with("Usage: other-name [OPTIONS]\n\nOptions:\n")) << help.text;
    auto version = std::get<CliExit>(parse({"-V"}, "./other-name"));
    EXPECT_EQ(version.text, "tarnwick-updater 1.0.0\n");
    // A program name without any slash is used whole.
    auto error = std::get<CliExit>(parse({"extra"}, "up"));
    // Searched for and not compared from the start, because the error message comes before the
    // usage line.
    EXPECT_NE(error.text.find("\nUsage: up [OPTIONS]\n"), std::string::npos) << error.text;
    // An empty program path names no file: the command's name stands in.
    auto bare = std::get<CliExit>(parse_command_line({"", "-h"}));
    EXPECT_TRUE(bare.text.starts_with("Usage: tarnwick-updater [OPTIONS]\n")) << bare.text;
    // So does a command line without even a program path.
    EXPECT_EQ(std::get<Args>(parse_command_line({})).count, 3u);
}

// The whole text of the three layouts, byte for byte.
TEST(CommandLine, ErrorLayouts) {
    // The first row has a tip and the usage line, the second the usage line alone, the third
    // neither, as a bad value already names its option. Written without the helpers of the next
    // test, so that a mistake in those cannot hide a changed layout.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--strat"},
         "error: unexpected argument '--strat' found\n"
         "\n"
         "  tip: a similar argument exists: '--start'\n"
         "\n"
         "Usage: tarnwick-updater [OPTIONS]\n"
         "\n"
         "For more information, try '--help'.\n"},
        {{"extra"},
         "error: unexpected argument 'extra' found\n"
         "\n"
         "Usage: tarnwick-updater [OPTIONS]\n"
         "\n"
         "For more information, try '--help'.\n"},
        {{"--count", "abc"},
         "error: invalid value 'abc' for '--count <COUNT>': invalid digit found in string\n"
         "\n"
         "For more information, try '--help'.\n"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << describe(c.args);
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.text, c.err) << describe(c.args);
        EXPECT_TRUE(exit.to_stderr);
        EXPECT_EQ(exit.status, 2);
    }
}

// Each row must yield exactly one error, the first one met. The helpers below put its text
// together from the parts that vary.
TEST(CommandLine, Errors) {
    // Begins with a newline, as `more` does, so each block brings the blank line that parts it
    // from the one before.
    const std::string usage = "\nUsage: tarnwick-updater [OPTIONS]\n";
    const std::string more = "\nFor more information, try '--help'.\n";
    // Joins the blocks in their fixed order: message, tip, usage, closing hint. With "--start" as
    // the tip and the usage line wanted, the result for "--strat" equals the first layout of the
    // test above. An empty `tip` leaves its block out.
    auto text = [&](std::string message, std::string tip, bool with_usage) {
        std::string out = "error: " + message + "\n";
        if (!tip.empty()) out += "\n  tip: a similar argument exists: '" + tip + "'\n";
        if (with_usage) out += usage;
        return out + more;
    };
    // The usage line is always there; the tip appears only when a row passes one.
    auto unexpected = [&](std::string arg, std::string tip = "") {
        return text("unexpected argument '" + arg + "' found", tip, true);
    };
    // No usage line: the option was right and only its value was not.
    auto invalid = [&](std::string value, std::string reason) {
        return text("invalid value '" + value + "' for '--count <COUNT>': " + reason, "", false);
    };
    // `arg` is the long form with its placeholder, whatever was typed: "-ss" is reported as
    // '--start' and "-c1 --count=1" as '--count <COUNT>'.
    auto twice = [&](std::string arg) {
        return text("the argument '" + arg + "' cannot be used multiple times", "", true);
    };
    // For flags, which take no value. An empty one counts as well: "--dry-run=" is refused with
    // the value ''.
    auto extra_value = [&](std::string value, std::string arg) {
        return text(
            "unexpected value '" + value + "' for '" + arg + "' found; no more were expected", "",
            true);
    };
    // Like `invalid`, without the usage line.
    const std::string required =
        text("a value is required for '--count <COUNT>' but none was supplied", "", false);
    // Does not quote the argument, as its bytes could not be shown as text.
    const std::string bad_utf8 =
        text("invalid UTF-8 was detected in one or more arguments", "", true);
    const std::string digit = "invalid digit found in string";
    const std::string zero = "at least 1 download must be allowed at a time";

    // How a value is attached decides what a leading dash means. In "--count=-1" the value is
    // certain, so parse_count gets "-1" and reports a bad digit; in "--count -1" the second word
    // is read as an option, and an unknown one. A known option or "--" after --count means instead
    // that the value is missing. A single "-" does count as a value. In "-cs" the "s" is the
    // count's value and not the start flag.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // Unknown long options get a tip when a long name is alike enough.
        {{"--strat"}, unexpected("--strat", "--start")},
        {{"--dryrun"}, unexpected("--dryrun", "--dry-run")},
        {{"--cont"}, unexpected("--cont", "--count")},
        {{"--hlep"}, unexpected("--hlep", "--help")},
        {{"--verison"}, unexpected("--verison", "--version")},
        {{"--sart=5"}, unexpected("--sart", "--start")},
        {{"--stop"}, unexpected("--stop")},
        {{"--xyz"}, unexpected("--xyz")},
        {{"--=5"}, unexpected("--")},
        // Unknown short options and positional arguments never get one.
        {{"-x"}, unexpected("-x")},
        {{"-sx"}, unexpected("-x")},
        {{"-S"}, unexpected("-S")},
        {{"-\xC3\xA9"}, unexpected("-\xC3\xA9")},
        {{"start"}, unexpected("start")},
        {{"-"}, unexpected("-")},
        {{"--", "--start"}, unexpected("--start")},
        {{"--", "--"}, unexpected("--")},
        // The count's value.
        {{"--count"}, required},
        {{"-c"}, required},
        {{"-sdc"}, required},
        {{"--count", "--start"}, required},
        {{"-c", "-s"}, required},
        {{"--count", "--help"}, required},
        {{"--count", "--"}, required},
        {{"--count", "-1"}, unexpected("-1")},
        {{"-c", "-5"}, unexpected("-5")},
        {{"--count", "--bogus"}, unexpected("--bogus")},
        {{"--count", "--", "5"}, unexpected("5")},
        {{"--count", "abc"}, invalid("abc", digit)},
        {{"--count="}, invalid("", "cannot parse integer from empty string")},
        {{"-c="}, invalid("", "cannot parse integer from empty string")},
        {{"--count", ""}, invalid("", "cannot parse integer from empty string")},
        {{"--count=-1"}, invalid("-1", digit)},
        {{"-c=-1"}, invalid("-1", digit)},
        {{"--count", "-"}, invalid("-", digit)},
        {{"--count", "+"}, invalid("+", digit)},
        {{"--count", "++1"}, invalid("++1", digit)},
        {{"--count", " 5"}, invalid(" 5", digit)},
        {{"--count", "5 "}, invalid("5 ", digit)},
        {{"--count", "0x10"}, invalid("0x10", digit)},
        {{"--count", "1e3"}, invalid("1e3", digit)},
        {{"--count", "\xD9\xA3"}, invalid("\xD9\xA3", digit)},
        {{"-cs"}, invalid("s", digit)},
        {{"--count", "18446744073709551616"},
         invalid("18446744073709551616", "number too large to fit in target type")},
        // Only a well-formed value is too large; a stray character after an overflow is not.
        {{"--count", "99999999999999999999x"}, invalid("99999999999999999999x", digit)},
        {{"--count", "99999999999999999999 "}, invalid("99999999999999999999 ", digit)},
        {{"--count=+99999999999999999999"},
         invalid("+99999999999999999999", "number too large to fit in target type")},
        {{"--count", "1x99999999999999999999"}, invalid("1x99999999999999999999", digit)},
        {{"--count", "0"}, invalid("0", zero)},
        {{"--count=+0"}, invalid("+0", zero)},
        {{"-c000"}, invalid("000", zero)},
        // Every option at most once.
        {{"--start", "--start"}, twice("--start")},
        {{"-ss"}, twice("--start")},
        {{"-s", "--start"}, twice("--start")},
        {{"--dry-run", "-d"}, twice("--dry-run")},
        {{"--count", "1", "-c", "2"}, twice("--count <COUNT>")},
        {{"-c1", "--count=1"}, twice("--count <COUNT>")},
        // A value attached to a flag.
        {{"--start=x"}, extra_value("x", "--start")},
        {{"--dry-run="}, extra_value("", "--dry-run")},
        {{"--help=x"}, extra_value("x", "--help")},
        {{"--version=1"}, extra_value("1", "--version")},
        {{"-s=x"}, extra_value("x", "--start")},
        {{"-sd=1"}, extra_value("1", "--dry-run")},
        // Arguments that are not text.
        {{"\xFF"}, bad_utf8},
        {{"--count", "\xFF"}, bad_utf8},
        {{"--count=\xC0\x80"}, bad_utf8},
        {{"--\xED\xA0\x80"}, bad_utf8},
        {{"--", "\xF4\x90\x80\x80"}, bad_utf8},
        // The first error ends the parse; help and version only count once reached.
        {{"--bogus", "--start", "--start"}, unexpected("--bogus")},
        {{"--start", "--start", "--bogus"}, twice("--start")},
        {{"--strat", "--help"}, unexpected("--strat", "--start")},
        {{"-s", "-s", "-V"}, twice("--start")},
        {{"--count", "x", "--help"}, invalid("x", digit)},
        {{"extra", "\xFF"}, unexpected("extra")},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        // Stops the test at a row that was wrongly accepted, since reading a CliExit from it would
        // throw.
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << describe(c.args);
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.text, c.err) << describe(c.args);
        EXPECT_TRUE(exit.to_stderr) << describe(c.args);
        // Every error ends with the same status, whichever rule refused the line.
        EXPECT_EQ(exit.status, 2) << describe(c.args);
    }
}

}  // namespace
}  // namespace tarnwick
