#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli_exit.hpp"

namespace tarnwick {

// One option of a program's command line, as its table lists it.
struct OptionSpec {
    char short_name = '\0';            // '\0' when it has no short form
    std::string_view long_name{};      // without the dashes
    std::string_view value_name{};     // the value's placeholder ("COUNT"); empty for a flag
    std::string_view help{};           // its line on the help screen
    std::string_view default_value{};  // shown as " [default: X]"; empty for none
    // Checks the value the moment it is given; the reason it is refused ("invalid digit
    // found in string"), or nothing. Without it the program checks the value afterwards.
    std::function<std::optional<std::string>(std::string_view)> check{};
    // Ends the parse at once with this text on standard output (help, version).
    std::function<std::string(const class OptionParser&)> exit_text{};
};

// The options every program has, last in its table: "-h, --help" and "-V, --version".
OptionSpec help_option();
OptionSpec version_option();

// What a program's command line is: its name, its options, and what follows them.
struct CommandSpec {
    std::string_view name;                // "tarnwick-updater"
    std::span<const OptionSpec> options;  // in the help screen's order
    std::string_view positional;          // "FOLDER", or empty for none
    std::string_view positional_help;     // its line under "Arguments:"
};

// What a parse found: per option (in the table's order) its value when it was given (an empty
// text for a flag), and the positional argument when there was one.
struct ParsedOptions {
    std::vector<std::optional<std::string>> given;
    std::optional<std::string> positional;
};

// The rules both programs' command lines follow:
// - "--name", "--name=VALUE", "--name VALUE"; "-x", clusters of flags ("-sd"), and a short
//   option's value in the rest of its cluster ("-c5", "-c=5") or the next argument;
// - "--" ends the options; "-" alone is an argument, not an option;
// - an option given twice, an unknown option (with a tip for a likely typo), a flag given a
//   value, an option without its value, a second positional argument are errors;
// - arguments must be UTF-8, except the positional and the values of options that the
//   program checks afterwards: those may be paths in any bytes the system takes.
// Errors come as the CliExit the program ends with (status 2, the usage line, the pointer to
// --help).
class OptionParser {
  public:
    // `invoked` is the name the program was called by, for the usage line.
    OptionParser(const CommandSpec& command, std::string invoked);

    // Parses `argv` (program path first).
    std::variant<ParsedOptions, CliExit> parse(const std::vector<std::string>& argv);

    // The errors a program raises after the parse, laid out alike.
    CliExit error(std::string_view message, bool with_usage = true) const;
    CliExit conflict(std::string_view argument, std::string_view other) const;
    CliExit missing(std::string_view argument) const;
    CliExit invalid_value(std::string_view value, std::size_t option,
                          std::string_view reason) const;

    // "--name <VALUE>" or "--name": how errors name an option.
    std::string arg_text(std::size_t option) const;
    // The help screen, and the version line ("tarnwick-updater 1.0.0").
    std::string help_screen() const;
    std::string version_text() const;

  private:
    std::optional<CliExit> argument(std::string_view arg);
    std::optional<CliExit> long_option(std::string_view body);
    std::optional<CliExit> short_cluster(std::string_view cluster);
    std::optional<CliExit> occur(std::size_t option);
    std::optional<CliExit> take_value(std::size_t option, std::string_view value);
    std::string usage_line() const;
    bool takes_value(std::size_t option) const;

    const CommandSpec& command_;
    std::string invoked_;
    ParsedOptions parsed_;
    std::optional<std::size_t> pending_;  // an option still waiting for its value
    bool trailing_ = false;               // after "--"
};

}  // namespace tarnwick
