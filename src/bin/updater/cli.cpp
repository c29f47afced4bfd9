#include "bin/updater/cli.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string_view>

#include "cli/invoked_name.hpp"
#include "cli/option_parser.hpp"
#include "support/report_output.hpp"
#include "support/terminal.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view command_name = "tarnwick-updater";

// The count's value: an optional "+", then decimal digits. The form is checked whole before
// the value, so that only a well-formed number is ever "too large".
std::expected<std::uint64_t, std::string_view> parse_count(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected("invalid digit found in string");
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::unexpected("number too large to fit in target type");
        }
        value = value * 10 + digit;
    }
    // With no permit no download could ever start; say so now rather than hang later.
    if (value == 0) return std::unexpected("at least 1 download must be allowed at a time");
    return value;
}

enum Opt : std::size_t { start, count, dry_run, help, version };

// In the help screen's order; help and version come last.
const std::array<OptionSpec, 5> options{{
    {'s', "start", "", "Launch the game after updating"},
    {'c', "count", "COUNT", "Maximum number of concurrent downloads (default: 3)", "3",
     [](std::string_view value) -> std::optional<std::string> {
         auto count = parse_count(value);
         if (count) return std::nullopt;
         return std::string{count.error()};
     }},
    {'d', "dry-run", "", "Dry-run: check which files would be updated without downloading"},
    help_option(),
    version_option(),
}};

const CommandSpec command{command_name, options, "", ""};

}  // namespace

std::variant<Args, CliExit> parse_command_line(const std::vector<std::string>& argv) {
    OptionParser parser{command,
                        argv.empty() ? std::string{command_name} : invoked_name(argv.front())};
    auto parsed = parser.parse(argv);
    if (auto* exit = std::get_if<CliExit>(&parsed)) return std::move(*exit);
    const auto& given = std::get<ParsedOptions>(parsed).given;
    Args args;
    args.start = given[Opt::start].has_value();
    args.dry_run = given[Opt::dry_run].has_value();
    // Checked as it was given; the declared default goes through the same parser.
    args.count =
        parse_count(given[Opt::count].value_or(std::string{options[Opt::count].default_value}))
            .value_or(3);
    return args;
}

Args parse_args(int argc, char** argv) {
    auto parsed = parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        if (exit->to_stderr) {
            print_stderr(exit->text);
        } else {
            print_stdout(exit->text);
        }
        // The runtime is still running: leave at once, once the text is out.
        flush_stdout();
        std::_Exit(exit->status);
    }
    return std::get<Args>(parsed);
}

}  // namespace tarnwick
