#include "bin/updater/cli.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string_view>

#include "cli/invoked_name.hpp"
#include "cli/usage_errors.hpp"
#include "support/report_output.hpp"
#include "support/terminal.hpp"
#include "text/utf8.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view command_name = "tarnwick-updater";

enum class Opt { start, count, dry_run, help, version };

struct OptionInfo {
    Opt id;
    char short_name;
    std::string_view long_name;
    // How errors name the option: the long form, and the value's placeholder if it takes one.
    std::string_view arg_text;
    // The forms as the help screen lists them.
    std::string_view forms;
    std::string_view help;
    // Declared on the option so that it goes through the same value parser as a given value.
    std::string_view default_value;
};

// In the help screen's order; the parser's own help and version come last.
constexpr std::array<OptionInfo, 5> options{{
    {Opt::start, 's', "start", "--start", "-s, --start", "Launch the game after updating", ""},
    {Opt::count, 'c', "count", "--count <COUNT>", "-c, --count <COUNT>",
     "Maximum number of concurrent downloads (default: 3)", "3"},
    {Opt::dry_run, 'd', "dry-run", "--dry-run", "-d, --dry-run",
     "Dry-run: check which files would be updated without downloading", ""},
    {Opt::help, 'h', "help", "--help", "-h, --help", "Print help", ""},
    {Opt::version, 'V', "version", "--version", "-V, --version", "Print version", ""},
}};

const OptionInfo& info(Opt id) { return options[static_cast<std::size_t>(id)]; }

const OptionInfo* find_long(std::string_view name) {
    for (const auto& option : options)
        if (option.long_name == name) return &option;
    return nullptr;
}

const OptionInfo* find_short(std::string_view character) {
    if (character.size() != 1) return nullptr;
    for (const auto& option : options)
        if (option.short_name == character[0]) return &option;
    return nullptr;
}

std::string usage_line(std::string_view bin) {
    return "Usage: " + std::string{bin} + " [OPTIONS]\n";
}

std::string help_screen(std::string_view bin) {
    std::size_t widest = 0;
    for (const auto& option : options) widest = std::max(widest, option.forms.size());
    std::string out = usage_line(bin) + "\nOptions:\n";
    for (const auto& option : options) {
        out += "  ";
        out += option.forms;
        out.append(widest + 2 - option.forms.size(), ' ');
        out += option.help;
        if (!option.default_value.empty()) {
            out += " [default: ";
            out += option.default_value;
            out += ']';
        }
        out += '\n';
    }
    return out;
}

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

class Parser {
  public:
    explicit Parser(std::string bin) : bin_(std::move(bin)) {}

    std::variant<Args, CliExit> run(const std::vector<std::string>& argv) {
        for (std::size_t i = 1; i < argv.size(); ++i) {
            if (auto exit = argument(argv[i])) return *exit;
        }
        // "--count" as the last option (or just before "--") never got its value.
        if (pending_count_) return value_required();
        if (!seen(Opt::count)) {
            // The declared default always parses; a failure here is a fault of this file.
            args_.count = parse_count(info(Opt::count).default_value).value_or(3);
        }
        return args_;
    }

  private:
    std::optional<CliExit> argument(std::string_view arg) {
        if (!is_valid_utf8(arg)) {
            return error("invalid UTF-8 was detected in one or more arguments", "", true);
        }
        if (trailing_) return unexpected_argument(arg, "");
        if (arg == "--") {
            trailing_ = true;
            return std::nullopt;
        }
        if (arg.starts_with("--")) return long_option(arg.substr(2));
        if (arg.size() > 1 && arg.front() == '-') return short_cluster(arg.substr(1));
        if (pending_count_) {
            pending_count_ = false;
            return take_count(arg);
        }
        return unexpected_argument(arg, "");
    }

    std::optional<CliExit> long_option(std::string_view body) {
        const auto equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const OptionInfo* option = find_long(name);
        if (option == nullptr) return unexpected_argument("--" + std::string{name}, tip_for(name));
        if (option->id == Opt::count) {
            if (auto exit = occur(Opt::count)) return exit;
            if (equals == std::string_view::npos) {
                pending_count_ = true;
                return std::nullopt;
            }
            return take_count(body.substr(equals + 1));
        }
        if (equals != std::string_view::npos)
            return unexpected_value(body.substr(equals + 1), *option);
        return occur(option->id);
    }

    // "-sd", "-c5", "-c=5", "-sdc5": flags one after another; the count takes the rest of
    // the cluster as its value, or the next argument when nothing is left.
    std::optional<CliExit> short_cluster(std::string_view cluster) {
        std::size_t pos = 0;
        while (pos < cluster.size()) {
            const std::string_view character =
                cluster.substr(pos, utf8_sequence_length(cluster[pos]));
            pos += character.size();
            const OptionInfo* option = find_short(character);
            if (option == nullptr) return unexpected_argument("-" + std::string{character}, "");
            if (option->id == Opt::count) {
                if (auto exit = occur(Opt::count)) return exit;
                std::string_view rest = cluster.substr(pos);
                if (rest.empty()) {
                    pending_count_ = true;
                    return std::nullopt;
                }
                if (rest.front() == '=') rest.remove_prefix(1);
                return take_count(rest);
            }
            if (pos < cluster.size() && cluster[pos] == '=') {
                return unexpected_value(cluster.substr(pos + 1), *option);
            }
            if (auto exit = occur(option->id)) return exit;
        }
        return std::nullopt;
    }

    // One occurrence of a known option, in the order the parse reaches it.
    std::optional<CliExit> occur(Opt id) {
        if (pending_count_) return value_required();
        if (seen(id)) {
            return error("the argument '" + std::string{info(id).arg_text} +
                             "' cannot be used multiple times",
                         "", true);
        }
        seen_[static_cast<std::size_t>(id)] = true;
        switch (id) {
            case Opt::start:
                args_.start = true;
                break;
            case Opt::dry_run:
                args_.dry_run = true;
                break;
            case Opt::help:
                return CliExit{help_screen(bin_), false, 0};
            case Opt::version:
                return CliExit{std::string{command_name} + " " + TARNWICK_VERSION + "\n", false, 0};
            case Opt::count:
                break;
        }
        return std::nullopt;
    }

    std::optional<CliExit> take_count(std::string_view value) {
        auto count = parse_count(value);
        if (!count) {
            return error("invalid value '" + std::string{value} + "' for '" +
                             std::string{info(Opt::count).arg_text} +
                             "': " + std::string{count.error()},
                         "", false);
        }
        args_.count = *count;
        return std::nullopt;
    }

    CliExit value_required() const {
        return error("a value is required for '" + std::string{info(Opt::count).arg_text} +
                         "' but none was supplied",
                     "", false);
    }

    CliExit unexpected_value(std::string_view value, const OptionInfo& option) const {
        return error("unexpected value '" + std::string{value} + "' for '" +
                         std::string{option.arg_text} + "' found; no more were expected",
                     "", true);
    }

    CliExit unexpected_argument(std::string_view arg, std::string_view tip) const {
        return error("unexpected argument '" + std::string{arg} + "' found", tip, true);
    }

    // The long name most like the one typed, when one is alike enough to be a likely typo;
    // on a tie the later name wins.
    static std::string tip_for(std::string_view typed) {
        std::array<std::string_view, options.size()> long_names;
        for (std::size_t i = 0; i < options.size(); ++i) long_names[i] = options[i].long_name;
        return similar_option_tip(typed, long_names);
    }

    CliExit error(std::string_view message, std::string_view tip, bool with_usage) const {
        return CliExit{usage_error_text(message, tip, with_usage ? usage_line(bin_) : ""), true, 2};
    }

    bool seen(Opt id) const { return seen_[static_cast<std::size_t>(id)]; }

    std::string bin_;
    Args args_;
    std::array<bool, options.size()> seen_{};
    bool pending_count_ = false;
    bool trailing_ = false;
};

}  // namespace

std::variant<Args, CliExit> parse_command_line(const std::vector<std::string>& argv) {
    Parser parser{argv.empty() ? std::string{command_name} : invoked_name(argv.front())};
    return parser.run(argv);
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
