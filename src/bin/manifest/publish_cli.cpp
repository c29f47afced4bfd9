/*
 * Turns the command line into PublishArgs or a finished CliExit in two passes. OptionParser reads
 * the words and deals with each option by itself; checked() then applies the rules between options
 * and settles on one of three modes: checking a host, making a key pair or publishing a folder.
 * The values of Opt tie the passes together, as they index both the option table and the parsed
 * values. The parser has to live through the second pass, which words its errors with it.
 */
#include "bin/manifest/publish_cli.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "cli/invoked_name.hpp"
#include "cli/option_parser.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view command_name = "tarnwick-manifest";

// Each value is the row of that option in `options` and its slot in ParsedOptions::given, so both
// lists must keep the same order: `sign_key` is 1 and has to stay the second row.
enum Opt : std::size_t {
    output,
    sign_key,
    new_key,
    store,
    prune,
    check,
    key,
    count,
    help,
    version
};

// The "8" of --count does not reach checked(), which finds the slot empty when the option is
// absent. The default that takes effect is PublishArgs::count, so change the two together.
const std::array<OptionSpec, 10> options{{
    {'o', "output", "FILE",
     "Write the manifest to FILE ('-' for standard output) instead of FOLDER/manifest.json"},
    {'k', "sign-key", "FILE",
     "Sign the manifest with the private key in FILE, into manifest.json.sig beside it"},
    {'\0', "new-key", "FILE",
     "Make a key pair and exit: the private key in FILE, the public key in FILE.pub"},
    {'s', "store", "STORE",
     "Write the release into STORE: one object per content, then STORE/manifest.json"},
    {'\0', "prune", "N", "With --store: remove the objects that none of the last N releases lists"},
    {'\0', "check", "URL",
     "Check instead that the host at URL serves its release exactly, and exit"},
    {'\0', "key", "FILE",
     "With --check: verify the manifest's signature with the public key in FILE"},
    {'\0', "count", "N", "With --check: fetch N files at once", "8"},
    help_option(),
    version_option(),
}};

const CommandSpec command{command_name, options, "FOLDER",
                          "The release folder: every file below it is listed"};

// A count: decimal digits, at least 1 (`zero` says why otherwise).
std::expected<std::uint64_t, std::string_view> parse_positive(std::string_view text,
                                                              std::string_view zero) {
    // The errors are views, so `zero` must outlive the result; the callers pass string literals.
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a 5 gives the limit (UINT64_MAX - 5) / 10 =
        // 1844674407370955161 and passes; a 6 lowers the limit by one and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::unexpected("number too large to fit in target type");
        }
        value = value * 10 + digit;
    }
    if (value == 0) return std::unexpected(zero);
    return value;
}

// Which options go together, and the counts' values: checked once the whole line is read.
std::variant<PublishArgs, CliExit> checked(const OptionParser& parser, ParsedOptions parsed) {
    // Moving out of an optional leaves it engaged with a moved-from string. The loops below can
    // therefore still ask whether `given[option]` was set, but must not read its text.
    auto& given = parsed.given;
    PublishArgs args;
    const bool have_folder = parsed.positional.has_value();
    if (have_folder) args.folder = std::move(*parsed.positional);
    args.output = std::move(given[Opt::output]);
    args.sign_key = std::move(given[Opt::sign_key]);
    args.new_key = std::move(given[Opt::new_key]);
    args.store = std::move(given[Opt::store]);
    args.check = std::move(given[Opt::check]);
    args.check_key = std::move(given[Opt::key]);
    // References, not moves: the error messages below still quote these two texts.
    const auto& prune_text = given[Opt::prune];
    const auto& count_text = given[Opt::count];
    const auto with = [&](std::size_t option) { return parser.arg_text(option); };
    if (args.check) {
        // A check publishes nothing.
        if (have_folder) return parser.conflict(with(Opt::check), "<FOLDER>");
        for (const auto option :
             {Opt::store, Opt::output, Opt::sign_key, Opt::new_key, Opt::prune}) {
            if (given[option]) return parser.conflict(with(Opt::check), with(option));
        }
        if (count_text) {
            auto count = parse_positive(*count_text, "at least 1 file must be fetched at a time");
            if (!count) return parser.invalid_value(*count_text, Opt::count, count.error());
            args.count = *count;
        }
        return args;
    }
    // No --check from here on, so its companions have nothing to act on. `--new-key f --key k`
    // ends here too, asking for --check.
    if (args.check_key || count_text) return parser.missing(with(Opt::check));
    if (args.new_key) {
        // A key pair is made on its own: nothing is published in the same run.
        for (const auto option : {Opt::output, Opt::store, Opt::prune, Opt::sign_key}) {
            if (given[option]) return parser.conflict(with(Opt::new_key), with(option));
        }
        if (have_folder) return parser.conflict(with(Opt::new_key), "<FOLDER>");
        return args;
    }
    if (!have_folder) return parser.missing("<FOLDER>");
    if (prune_text) {
        if (!args.store) return parser.missing(with(Opt::store));
        auto kept =
            parse_positive(*prune_text, "the release just written is always kept: at least 1");
        if (!kept) return parser.invalid_value(*prune_text, Opt::prune, kept.error());
        args.prune = *kept;
    }
    // A store's manifest is its last file, written into the store.
    if (args.store && args.output) return parser.conflict(with(Opt::store), with(Opt::output));
    // The signature is written beside the manifest, which standard output has not.
    if (args.sign_key && args.output == "-")
        return parser.conflict(with(Opt::sign_key), "--output -");
    return args;
}

}  // namespace

std::variant<PublishArgs, CliExit> parse_publish_command_line(
    const std::vector<std::string>& argv) {
    OptionParser parser{command, argv.empty() ? std::string{command_name}
                                              : invoked_name(argv.front(), command_name)};
    auto parsed = parser.parse(argv);
    if (auto* exit = std::get_if<CliExit>(&parsed)) return std::move(*exit);
    return checked(parser, std::move(std::get<ParsedOptions>(parsed)));
}

}  // namespace tarnwick
