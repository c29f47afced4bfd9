/*
 * Parses command-line arguments against a command's table of options and yields either the parsed
 * values or the text and status that end the process. Arguments are taken strictly in order, each
 * going to a waiting option as its value, to the long or short option code, or to the positional.
 * Between arguments the parser remembers which option still waits for a value and whether "--" was
 * seen. The steps return nothing to go on, and the first exit one of them returns ends the parse.
 */
#include "cli/option_parser.hpp"

#include <algorithm>
#include <utility>

#include "cli/usage_errors.hpp"
#include "text/utf8.hpp"

namespace tarnwick {

// The empty value name makes this a plain flag. Its callback runs as soon as the option is met, so
// help wins over mistakes later on the line but not over earlier ones.
OptionSpec help_option() {
    return {'h', "help", "", "Print help", "", {}, [](const OptionParser& parser) {
                return parser.help_screen();
            }};
}

OptionSpec version_option() {
    return {'V', "version", "", "Print version", "", {}, [](const OptionParser& parser) {
                return parser.version_text();
            }};
}

std::string OptionParser::version_text() const {
    return std::string{command_.name} + " " + TARNWICK_VERSION + "\n";
}

OptionParser::OptionParser(const CommandSpec& command, std::string invoked)
    : command_(command), invoked_(std::move(invoked)) {
    // One slot per option, at the same index as in the command's table; an empty slot means the
    // option was not given.
    parsed_.given.resize(command_.options.size());
}

// Help and error messages share this form, such as "--dir <PATH>" for an option with a value or
// "--help" for one without.
std::string OptionParser::arg_text(std::size_t option) const {
    const OptionSpec& spec = command_.options[option];
    std::string text = "--" + std::string{spec.long_name};
    if (!spec.value_name.empty()) text += " <" + std::string{spec.value_name} + ">";
    return text;
}

std::string OptionParser::usage_line() const {
    std::string line = "Usage: " + invoked_ + " [OPTIONS]";
    if (!command_.positional.empty()) line += " <" + std::string{command_.positional} + ">";
    return line + "\n";
}

// Works in two passes, since the help column can be placed only once the widest option form is
// known.
std::string OptionParser::help_screen() const {
    std::string out = usage_line();
    if (!command_.positional.empty()) {
        out += "\nArguments:\n  <" + std::string{command_.positional} + ">  " +
               std::string{command_.positional_help} + "\n";
    }
    out += "\nOptions:\n";
    std::vector<std::string> forms;
    std::size_t widest = 0;
    for (std::size_t i = 0; i < command_.options.size(); ++i) {
        const char short_name = command_.options[i].short_name;
        // Four spaces take the place of "-h, " so that long names line up whether or not an option
        // has a short one.
        forms.push_back(
            (short_name != '\0' ? std::string{'-', short_name} + ", " : std::string(4, ' ')) +
            arg_text(i));
        widest = std::max(widest, forms.back().size());
    }
    for (std::size_t i = 0; i < command_.options.size(); ++i) {
        const OptionSpec& spec = command_.options[i];
        out += "  " + forms[i];
        // Help starts two columns after the widest form: with a widest of 14, a form of 10 gets 6
        // spaces.
        out.append(widest + 2 - forms[i].size(), ' ');
        out += spec.help;
        if (!spec.default_value.empty())
            out += " [default: " + std::string{spec.default_value} + "]";
        out += '\n';
    }
    return out;
}

CliExit OptionParser::error(std::string_view message, bool with_usage) const {
    return CliExit{usage_error_text(message, "", with_usage ? usage_line() : ""), true, 2};
}

CliExit OptionParser::conflict(std::string_view argument, std::string_view other) const {
    return error("the argument '" + std::string{argument} + "' cannot be used with '" +
                 std::string{other} + "'");
}

CliExit OptionParser::missing(std::string_view argument) const {
    // The parse does not demand a positional itself: when none was given, `parsed_.positional`
    // stays empty and no error is raised here.
    return error("the following required arguments were not provided:\n  " + std::string{argument});
}

CliExit OptionParser::invalid_value(std::string_view value, std::size_t option,
                                    std::string_view reason) const {
    return error("invalid value '" + std::string{value} + "' for '" + arg_text(option) +
                     "': " + std::string{reason},
                 false);
}

bool OptionParser::takes_value(std::size_t option) const {
    return !command_.options[option].value_name.empty();
}

std::variant<ParsedOptions, CliExit> OptionParser::parse(const std::vector<std::string>& argv) {
    // Starts at 1 because the first element is the program's own name.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (auto exit = argument(argv[i])) return *exit;
    }
    // Reached when the last option that needs a value had nothing after it, or was followed by
    // "--".
    if (pending_) {
        return error("a value is required for '" + arg_text(*pending_) + "' but none was supplied",
                     false);
    }
    // The result is moved out, so a parser is good for one parse.
    return std::move(parsed_);
}

// An argument that looks like an option is not taken as a waiting option's value: in "--dir
// --help", the second goes on to be parsed as an option and the missing value is reported there. A
// value that begins with a dash has to be attached, as in "--dir=-x".
std::optional<CliExit> OptionParser::argument(std::string_view arg) {
    // "-" alone is an argument (standard output's name, or a folder's).
    const bool option_like = !trailing_ && arg.size() > 1 && arg.front() == '-';
    // After "--" an argument is no option's value.
    const bool is_value = pending_ && !option_like && !trailing_;
    // A value the program reads as a path, and the positional, may be any bytes.
    const bool any_bytes = !option_like && (is_value ? !command_.options[*pending_].check
                                                     : !command_.positional.empty());
    // Option-like arguments are always checked, which the short cluster code relies on when it
    // steps through whole characters.
    if (!any_bytes && !is_valid_utf8(arg)) {
        return error("invalid UTF-8 was detected in one or more arguments");
    }
    if (is_value) {
        // The waiting state is cleared as the option is taken, so the next argument is not read as
        // a second value.
        const std::size_t option = *std::exchange(pending_, std::nullopt);
        return take_value(option, arg);
    }
    // The options end here; one still waiting for its value is told so at the end, unless
    // an argument after this is an error first.
    if (!trailing_ && arg == "--") {
        trailing_ = true;
        return std::nullopt;
    }
    if (option_like && arg.starts_with("--")) return long_option(arg.substr(2));
    if (option_like) return short_cluster(arg.substr(1));
    // Either the command has no positional or its single place is already filled.
    if (command_.positional.empty() || parsed_.positional) {
        return error("unexpected argument '" + std::string{arg} + "' found");
    }
    parsed_.positional = std::string{arg};
    return std::nullopt;
}

std::optional<CliExit> OptionParser::long_option(std::string_view body) {
    const auto equals = body.find('=');
    // Without "=", `equals` is npos and the name is the whole body. Only the first "=" splits, so
    // "--dir=a=b" gives the value "a=b".
    const std::string_view name = body.substr(0, equals);
    const auto& options = command_.options;
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const OptionSpec& spec) { return spec.long_name == name; });
    if (found == options.end()) {
        std::vector<std::string_view> long_names;
        for (const auto& spec : options) long_names.push_back(spec.long_name);
        return CliExit{usage_error_text("unexpected argument '--" + std::string{name} + "' found",
                                        similar_option_tip(name, long_names), usage_line()),
                       true, 2};
    }
    const auto option = static_cast<std::size_t>(found - options.begin());
    // Comes before the option is recorded, so "--help=x" is an error and does not print help.
    if (equals != std::string_view::npos && !takes_value(option)) {
        return error("unexpected value '" + std::string{body.substr(equals + 1)} + "' for '" +
                     arg_text(option) + "' found; no more were expected");
    }
    if (auto exit = occur(option)) return exit;
    if (!takes_value(option)) return std::nullopt;
    if (equals == std::string_view::npos) {
        pending_ = option;
        return std::nullopt;
    }
    // An empty text after "=" still counts as a value: "--dir=" stores an empty string and does
    // not wait for the next argument.
    return take_value(option, body.substr(equals + 1));
}

// Reads letters from left to right until one takes a value, which then claims the rest. With a
// flag `a` and an option `b` that takes a value, "-ab5" sets `a` and gives `b` the value "5", and
// "-ba" gives `b` the value "a".
std::optional<CliExit> OptionParser::short_cluster(std::string_view cluster) {
    std::size_t pos = 0;
    while (pos < cluster.size()) {
        // Takes a whole code point, so that an error names the full character and not its first
        // byte.
        const std::string_view character = cluster.substr(pos, utf8_sequence_length(cluster[pos]));
        pos += character.size();
        const auto& options = command_.options;
        const auto found =
            std::find_if(options.begin(), options.end(), [&](const OptionSpec& spec) {
                // Short names are single chars, so a longer sequence can match none of them.
                return character.size() == 1 && spec.short_name != '\0' &&
                       spec.short_name == character[0];
            });
        if (found == options.end()) {
            return error("unexpected argument '-" + std::string{character} + "' found");
        }
        const auto option = static_cast<std::size_t>(found - options.begin());
        // As with long options, this is checked before the flag is recorded or its exit text runs.
        if (!takes_value(option) && pos < cluster.size() && cluster[pos] == '=') {
            return error("unexpected value '" + std::string{cluster.substr(pos + 1)} + "' for '" +
                         arg_text(option) + "' found; no more were expected");
        }
        if (auto exit = occur(option)) return exit;
        if (takes_value(option)) {
            // The rest of the cluster is the value, or else the next argument.
            std::string_view rest = cluster.substr(pos);
            if (rest.empty()) {
                pending_ = option;
                return std::nullopt;
            }
            // One "=" is dropped, so "-b5" and "-b=5" mean the same, while "-b==5" keeps "=5".
            if (rest.front() == '=') rest.remove_prefix(1);
            return take_value(option, rest);
        }
    }
    return std::nullopt;
}

// Records that an option was met, before its value is known. The order matters: an option still
// waiting for its value is reported first, then a repetition, and only then may help or version
// end the run.
std::optional<CliExit> OptionParser::occur(std::size_t option) {
    if (pending_) {
        return error("a value is required for '" + arg_text(*pending_) + "' but none was supplied",
                     false);
    }
    auto& given = parsed_.given[option];
    if (given) {
        return error("the argument '" + arg_text(option) + "' cannot be used multiple times");
    }
    // The empty string marks the option as given. A flag keeps it, and an option with a value has
    // it replaced once the value is accepted.
    given = std::string{};
    const OptionSpec& spec = command_.options[option];
    if (spec.exit_text) return CliExit{spec.exit_text(*this), false, 0};
    return std::nullopt;
}

std::optional<CliExit> OptionParser::take_value(std::size_t option, std::string_view value) {
    const OptionSpec& spec = command_.options[option];
    // The check returns a reason to refuse or nothing to accept; an option without a check takes
    // the value as it is.
    if (spec.check) {
        if (auto refused = spec.check(value)) return invalid_value(value, option, *refused);
    }
    parsed_.given[option] = std::string{value};
    return std::nullopt;
}

}  // namespace tarnwick
