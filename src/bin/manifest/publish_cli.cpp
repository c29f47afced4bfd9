#include "bin/manifest/publish_cli.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "cli/invoked_name.hpp"
#include "cli/usage_errors.hpp"
#include "text/utf8.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view command_name = "tarnwick-manifest";

enum class Opt { output, sign_key, new_key, store, prune, check, key, count, help, version };

struct OptionInfo {
    Opt id;
    char short_name;
    std::string_view long_name;
    std::string_view arg_text;
    std::string_view forms;
    std::string_view help;
};

constexpr std::array<OptionInfo, 10> options{{
    {Opt::output, 'o', "output", "--output <FILE>", "-o, --output <FILE>",
     "Write the manifest to FILE ('-' for standard output) instead of FOLDER/manifest.json"},
    {Opt::sign_key, 'k', "sign-key", "--sign-key <FILE>", "-k, --sign-key <FILE>",
     "Sign the manifest with the private key in FILE, into manifest.json.sig beside it"},
    {Opt::new_key, '\0', "new-key", "--new-key <FILE>", "    --new-key <FILE>",
     "Make a key pair and exit: the private key in FILE, the public key in FILE.pub"},
    {Opt::store, 's', "store", "--store <STORE>", "-s, --store <STORE>",
     "Write the release into STORE: one object per content, then STORE/manifest.json"},
    {Opt::prune, '\0', "prune", "--prune <N>", "    --prune <N>",
     "With --store: remove the objects that none of the last N releases lists"},
    {Opt::check, '\0', "check", "--check <URL>", "    --check <URL>",
     "Check instead that the host at URL serves its release exactly, and exit"},
    {Opt::key, '\0', "key", "--key <FILE>", "    --key <FILE>",
     "With --check: verify the manifest's signature with the public key in FILE"},
    {Opt::count, '\0', "count", "--count <N>", "    --count <N>",
     "With --check: fetch N files at once [default: 8]"},
    {Opt::help, 'h', "help", "--help", "-h, --help", "Print help"},
    {Opt::version, 'V', "version", "--version", "-V, --version", "Print version"},
}};

std::string usage_line(std::string_view bin) {
    return "Usage: " + std::string{bin} + " [OPTIONS] <FOLDER>\n";
}

std::string help_screen(std::string_view bin) {
    std::string out = usage_line(bin);
    out += "\nArguments:\n  <FOLDER>  The release folder: every file below it is listed\n";
    out += "\nOptions:\n";
    std::size_t widest = 0;
    for (const auto& option : options) widest = std::max(widest, option.forms.size());
    for (const auto& option : options) {
        out += "  ";
        out += option.forms;
        out.append(widest + 2 - option.forms.size(), ' ');
        out += option.help;
        out += '\n';
    }
    return out;
}

// A count: decimal digits, at least 1 (`zero` says why otherwise).
std::expected<std::uint64_t, std::string_view> parse_positive(std::string_view text,
                                                              std::string_view zero) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::unexpected("number too large to fit in target type");
        }
        value = value * 10 + digit;
    }
    if (value == 0) return std::unexpected(zero);
    return value;
}

class Parser {
  public:
    explicit Parser(std::string bin) : bin_(std::move(bin)) {}

    std::variant<PublishArgs, CliExit> run(const std::vector<std::string>& argv) {
        for (std::size_t i = 1; i < argv.size(); ++i) {
            if (auto exit = argument(argv[i])) return *exit;
        }
        if (pending_ != nullptr) return value_required(*pending_);
        if (args_.check) {
            // A check publishes nothing.
            if (have_folder_) return conflict("--check <URL>", "<FOLDER>");
            if (args_.store) return conflict("--check <URL>", "--store <STORE>");
            if (args_.output) return conflict("--check <URL>", "--output <FILE>");
            if (args_.sign_key) return conflict("--check <URL>", "--sign-key <FILE>");
            if (args_.new_key) return conflict("--check <URL>", "--new-key <FILE>");
            if (prune_text_) return conflict("--check <URL>", "--prune <N>");
            if (count_text_) {
                auto count =
                    parse_positive(*count_text_, "at least 1 file must be fetched at a time");
                if (!count) {
                    return error("invalid value '" + *count_text_ +
                                     "' for '--count <N>': " + std::string{count.error()},
                                 "", false);
                }
                args_.count = *count;
            }
            return args_;
        }
        if (args_.check_key || count_text_) {
            return error("the following required arguments were not provided:\n  --check <URL>", "",
                         true);
        }
        if (args_.new_key) {
            // A key pair is made on its own: nothing is published in the same run.
            if (args_.output) return conflict("--new-key <FILE>", "--output <FILE>");
            if (args_.store) return conflict("--new-key <FILE>", "--store <STORE>");
            if (prune_text_) return conflict("--new-key <FILE>", "--prune <N>");
            if (args_.sign_key) return conflict("--new-key <FILE>", "--sign-key <FILE>");
            if (have_folder_) return conflict("--new-key <FILE>", "<FOLDER>");
            return args_;
        }
        if (!have_folder_) {
            return error("the following required arguments were not provided:\n  <FOLDER>", "",
                         true);
        }
        if (prune_text_) {
            if (!args_.store) {
                return error(
                    "the following required arguments were not provided:\n  --store <STORE>", "",
                    true);
            }
            auto kept =
                parse_positive(*prune_text_, "the release just written is always kept: at least 1");
            if (!kept) {
                return error("invalid value '" + *prune_text_ +
                                 "' for '--prune <N>': " + std::string{kept.error()},
                             "", false);
            }
            args_.prune = *kept;
        }
        // A store's manifest is its last file, written into the store.
        if (args_.store && args_.output) return conflict("--store <STORE>", "--output <FILE>");
        // The signature is written beside the manifest, which standard output has not.
        if (args_.sign_key && args_.output == "-")
            return conflict("--sign-key <FILE>", "--output -");
        return args_;
    }

  private:
    std::optional<CliExit> argument(std::string_view arg) {
        // "-" alone is the output's name for standard output, and a folder may be called so.
        const bool option_like = !trailing_ && arg.size() > 1 && arg.front() == '-';
        if (pending_ != nullptr && !option_like) {
            value_of(*pending_) = std::string{arg};
            pending_ = nullptr;
            return std::nullopt;
        }
        if (option_like && !is_valid_utf8(arg)) {
            return error("invalid UTF-8 was detected in one or more arguments", "", true);
        }
        if (!trailing_ && arg == "--") {
            if (pending_ != nullptr) return value_required(*pending_);
            trailing_ = true;
            return std::nullopt;
        }
        if (option_like && arg.starts_with("--")) return long_option(arg.substr(2));
        if (option_like) return short_cluster(arg.substr(1));
        if (have_folder_) return unexpected_argument(arg, "");
        have_folder_ = true;
        args_.folder = std::string{arg};
        return std::nullopt;
    }

    static bool takes_value(const OptionInfo& option) {
        return option.id == Opt::output || option.id == Opt::sign_key ||
               option.id == Opt::new_key || option.id == Opt::store || option.id == Opt::prune ||
               option.id == Opt::check || option.id == Opt::key || option.id == Opt::count;
    }

    std::optional<std::string>& value_of(const OptionInfo& option) {
        if (option.id == Opt::sign_key) return args_.sign_key;
        if (option.id == Opt::new_key) return args_.new_key;
        if (option.id == Opt::store) return args_.store;
        if (option.id == Opt::prune) return prune_text_;
        if (option.id == Opt::check) return args_.check;
        if (option.id == Opt::key) return args_.check_key;
        if (option.id == Opt::count) return count_text_;
        return args_.output;
    }

    std::optional<CliExit> long_option(std::string_view body) {
        const auto equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const OptionInfo* option = nullptr;
        for (const auto& candidate : options)
            if (candidate.long_name == name) option = &candidate;
        if (option == nullptr) return unexpected_argument("--" + std::string{name}, tip_for(name));
        if (takes_value(*option) && equals != std::string_view::npos) {
            if (auto exit = occur(*option)) return exit;
            value_of(*option) = std::string{body.substr(equals + 1)};
            return std::nullopt;
        }
        if (equals != std::string_view::npos) {
            return error("unexpected value '" + std::string{body.substr(equals + 1)} + "' for '" +
                             std::string{option->arg_text} + "' found; no more were expected",
                         "", true);
        }
        if (auto exit = occur(*option)) return exit;
        if (takes_value(*option)) pending_ = option;
        return std::nullopt;
    }

    // "-h", "-V", "-oFILE", "-o=FILE", "-o FILE", and the same for -k.
    std::optional<CliExit> short_cluster(std::string_view cluster) {
        std::size_t pos = 0;
        while (pos < cluster.size()) {
            const std::string_view character =
                cluster.substr(pos, utf8_sequence_length(cluster[pos]));
            pos += character.size();
            const OptionInfo* option = nullptr;
            for (const auto& candidate : options)
                if (character.size() == 1 && candidate.short_name != '\0' &&
                    candidate.short_name == character[0])
                    option = &candidate;
            if (option == nullptr) return unexpected_argument("-" + std::string{character}, "");
            if (auto exit = occur(*option)) return exit;
            if (takes_value(*option)) {
                std::string_view rest = cluster.substr(pos);
                if (rest.empty()) {
                    pending_ = option;
                } else {
                    if (rest.front() == '=') rest.remove_prefix(1);
                    value_of(*option) = std::string{rest};
                }
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<CliExit> occur(const OptionInfo& option) {
        if (pending_ != nullptr) return value_required(*pending_);
        auto& seen = seen_[static_cast<std::size_t>(option.id)];
        if (seen) {
            return error(
                "the argument '" + std::string{option.arg_text} + "' cannot be used multiple times",
                "", true);
        }
        seen = true;
        if (option.id == Opt::help) return CliExit{help_screen(bin_), false, 0};
        if (option.id == Opt::version) {
            return CliExit{std::string{command_name} + " " + TARNWICK_VERSION + "\n", false, 0};
        }
        return std::nullopt;
    }

    CliExit value_required(const OptionInfo& option) const {
        return error(
            "a value is required for '" + std::string{option.arg_text} + "' but none was supplied",
            "", false);
    }

    CliExit conflict(std::string_view argument, std::string_view other) const {
        return error("the argument '" + std::string{argument} + "' cannot be used with '" +
                         std::string{other} + "'",
                     "", true);
    }

    CliExit unexpected_argument(std::string_view arg, std::string_view tip) const {
        return error("unexpected argument '" + std::string{arg} + "' found", tip, true);
    }

    static std::string tip_for(std::string_view typed) {
        std::array<std::string_view, options.size()> long_names;
        for (std::size_t i = 0; i < options.size(); ++i) long_names[i] = options[i].long_name;
        return similar_option_tip(typed, long_names);
    }

    CliExit error(std::string_view message, std::string_view tip, bool with_usage) const {
        return CliExit{usage_error_text(message, tip, with_usage ? usage_line(bin_) : ""), true, 2};
    }

    std::string bin_;
    PublishArgs args_;
    std::array<bool, options.size()> seen_{};
    bool have_folder_ = false;
    const OptionInfo* pending_ = nullptr;    // an option still waiting for its value
    std::optional<std::string> prune_text_;  // --prune's value as typed
    std::optional<std::string> count_text_;  // --count's value as typed
    bool trailing_ = false;
};

}  // namespace

std::variant<PublishArgs, CliExit> parse_publish_command_line(
    const std::vector<std::string>& argv) {
    Parser parser{argv.empty() ? std::string{command_name}
                               : invoked_name(argv.front(), command_name)};
    return parser.run(argv);
}

}  // namespace tarnwick
