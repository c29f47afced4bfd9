/*
 * Runs parse_publish_command_line on whole command lines and compares the outcome with a table.
 * One test covers publishing and key making, one the host check, and one everything that ends in a
 * CliExit: help, version and errors. The error texts are compared in full, so a change of wording
 * in the option table, in checked() or in the shared parser shows up here.
 */
#include "bin/manifest/publish_cli.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Puts a program path in front, because the parser expects one. Its last component is the name
// that the usage lines in the expected texts carry.
std::variant<PublishArgs, CliExit> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/bin/tarnwick-manifest");
    return parse_publish_command_line(args);
}

// Each option is tried in several spellings, which must give the same value: `-o out.json`,
// `--output=m.json`, `-om.json` and `-o=m.json`, where the equals sign is not part of the name. A
// lone `-` is a folder when it stands by itself and an output when it follows -o. After `--`,
// `-release` is a folder and not a cluster of short options. The byte 0xff passes through
// unchanged, as a folder need not be UTF-8.
TEST(PublishCommandLine, AcceptedForms) {
    struct Case {
        std::vector<std::string> args;
        // Empty for the key pair case, the one form here that takes no folder.
        std::string folder;
        std::optional<std::string> output;
        // The defaults let a row stop after the last option it sets; the fields left out are still
        // compared, so an option that turns up unasked fails the row.
        std::optional<std::string> sign_key = std::nullopt;
        std::optional<std::string> new_key = std::nullopt;
        std::optional<std::string> store = std::nullopt;
        std::optional<std::uint64_t> prune = std::nullopt;
    };
    const Case cases[] = {
        {{"-k", "studio.key", "release"}, "release", std::nullopt, "studio.key"},
        {{"-kstudio.key", "-o", "m.json", "release"}, "release", "m.json", "studio.key"},
        {{"--sign-key=studio.key", "release"}, "release", std::nullopt, "studio.key"},
        {{"--new-key", "studio.key"}, "", std::nullopt, std::nullopt, "studio.key"},
        {{"release"}, "release", std::nullopt},
        {{"-o", "out.json", "release"}, "release", "out.json"},
        {{"release", "--output", "-"}, "release", "-"},
        {{"--output=m.json", "release"}, "release", "m.json"},
        {{"-om.json", "release"}, "release", "m.json"},
        {{"-o=m.json", "release"}, "release", "m.json"},
        {{"-o", "-", "--", "-release"}, "-release", "-"},
        {{"-"}, "-", std::nullopt},
        {{"rel\xff"}, "rel\xff", std::nullopt},
        {{"--store", "st", "release"}, "release", std::nullopt, std::nullopt, std::nullopt, "st"},
        {{"-sst", "-k", "s.key", "--prune=2", "release"},
         "release",
         std::nullopt,
         "s.key",
         std::nullopt,
         "st",
         2},
        {{"-s", "st", "--prune", "3", "release"},
         "release",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "st",
         3},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        // The streamed message is evaluated only on failure, so std::get<CliExit> does not throw
        // when the parse succeeds. ASSERT rather than EXPECT, since the lines below would throw on
        // the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<PublishArgs>(parsed)) << std::get<CliExit>(parsed).text;
        EXPECT_EQ(std::get<PublishArgs>(parsed).folder, c.folder);
        EXPECT_EQ(std::get<PublishArgs>(parsed).output, c.output);
        EXPECT_EQ(std::get<PublishArgs>(parsed).sign_key, c.sign_key);
        EXPECT_EQ(std::get<PublishArgs>(parsed).new_key, c.new_key);
        EXPECT_EQ(std::get<PublishArgs>(parsed).store, c.store);
        EXPECT_EQ(std::get<PublishArgs>(parsed).prune, c.prune);
    }
}

// No folder is given: checked() returns from its --check branch before it asks for one.
TEST(PublishCommandLine, HostCheck) {
    const auto parsed =
        parse({"--check", "https://h/tarnwick/files/", "--key=s.pub", "--count", "3"});
    ASSERT_TRUE(std::holds_alternative<PublishArgs>(parsed)) << std::get<CliExit>(parsed).text;
    const auto& args = std::get<PublishArgs>(parsed);
    EXPECT_EQ(args.check, "https://h/tarnwick/files/");
    EXPECT_EQ(args.check_key, "s.pub");
    EXPECT_EQ(args.count, 3u);
    // Without --count the value comes from the initialiser in PublishArgs, as checked() assigns it
    // only when the option was given. This keeps it equal to the 8 shown on the help screen.
    EXPECT_EQ(std::get<PublishArgs>(parse({"--check", "https://h/"})).count, 8u);
}

// Covers errors from both passes. `--outptu` or a repeated -o fails in the parser, while `--prune
// 2 a` gets through it and fails in checked(), which has a folder but no store.
TEST(PublishCommandLine, HelpVersionAndErrors) {
    // Ends in one newline, and `more` begins with one, so joining them leaves the blank line
    // between the two blocks.
    const std::string usage = "Usage: tarnwick-manifest [OPTIONS] <FOLDER>\n";
    const std::string more = "\nFor more information, try '--help'.\n";
    struct Case {
        std::vector<std::string> args;
        // 0 for help and version, 2 for every error; the stream expected below is derived from it.
        int status;
        std::string text;
    };
    // Errors about a value, missing or invalid, carry `more` alone; the others carry the usage
    // line as well. `--help --bogus` succeeds because the parse ends at --help, before the unknown
    // option is reached. In `-o --help a` the word after -o is a known option, so it is not taken
    // as the file name. For `--prune 0` the reason is the `zero` text handed to parse_positive,
    // and for `--prune x` it is the bad digit. `-x\xff` is refused although a folder may hold such
    // a byte, because here it stands among option names.
    const Case cases[] = {
        {{"--help", "--bogus"},
         0,
         usage +
             "\nArguments:\n  <FOLDER>  The release folder: every file below it is listed\n"
             "\nOptions:\n"
             "  -o, --output <FILE>    Write the manifest to FILE ('-' for standard output) "
             "instead of FOLDER/manifest.json\n"
             "  -k, --sign-key <FILE>  Sign the manifest with the private key in FILE, into "
             "manifest.json.sig beside it\n"
             "      --new-key <FILE>   Make a key pair and exit: the private key in FILE, the "
             "public key in FILE.pub\n"
             "  -s, --store <STORE>    Write the release into STORE: one object per content, "
             "then STORE/manifest.json\n"
             "      --prune <N>        With --store: remove the objects that none of the last N "
             "releases lists\n"
             "      --check <URL>      Check instead that the host at URL serves its release "
             "exactly, and exit\n"
             "      --key <FILE>       With --check: verify the manifest's signature with the "
             "public key in FILE\n"
             "      --count <N>        With --check: fetch N files at once [default: 8]\n"
             "  -h, --help             Print help\n"
             "  -V, --version          Print version\n"},
        {{"-V"}, 0, "tarnwick-manifest 1.0.0\n"},
        {{},
         2,
         "error: the following required arguments were not provided:\n  <FOLDER>\n\n" + usage +
             more},
        {{"a", "b"}, 2, "error: unexpected argument 'b' found\n\n" + usage + more},
        {{"--outptu", "x", "a"},
         2,
         "error: unexpected argument '--outptu' found\n\n  tip: a similar argument exists: "
         "'--output'\n\n" +
             usage + more},
        {{"a", "-o"},
         2,
         "error: a value is required for '--output <FILE>' but none was supplied\n" + more},
        {{"-o", "--help", "a"},
         2,
         "error: a value is required for '--output <FILE>' but none was supplied\n" + more},
        {{"-o", "x", "-o", "y", "a"},
         2,
         "error: the argument '--output <FILE>' cannot be used multiple times\n\n" + usage + more},
        {{"a", "-k"},
         2,
         "error: a value is required for '--sign-key <FILE>' but none was supplied\n" + more},
        {{"-k", "s.key", "-o", "-", "a"},
         2,
         "error: the argument '--sign-key <FILE>' cannot be used with '--output -'\n\n" + usage +
             more},
        {{"--new-key", "s.key", "a"},
         2,
         "error: the argument '--new-key <FILE>' cannot be used with '<FOLDER>'\n\n" + usage +
             more},
        {{"--new-key", "s.key", "-k", "t.key"},
         2,
         "error: the argument '--new-key <FILE>' cannot be used with '--sign-key <FILE>'\n\n" +
             usage + more},
        {{"--new-kye", "s.key"},
         2,
         "error: unexpected argument '--new-kye' found\n\n  tip: a similar argument exists: "
         "'--new-key'\n\n" +
             usage + more},
        {{"--version=2"},
         2,
         "error: unexpected value '2' for '--version' found; no more were expected\n\n" + usage +
             more},
        {{"--prune", "2", "a"},
         2,
         "error: the following required arguments were not provided:\n  --store <STORE>\n\n" +
             usage + more},
        {{"-s", "st", "--prune", "0", "a"},
         2,
         "error: invalid value '0' for '--prune <N>': the release just written is always kept: "
         "at least 1\n" +
             more},
        {{"-s", "st", "--prune", "x", "a"},
         2,
         "error: invalid value 'x' for '--prune <N>': invalid digit found in string\n" + more},
        {{"-s", "st", "-o", "m.json", "a"},
         2,
         "error: the argument '--store <STORE>' cannot be used with '--output <FILE>'\n\n" + usage +
             more},
        {{"--new-key", "s.key", "--store", "st"},
         2,
         "error: the argument '--new-key <FILE>' cannot be used with '--store <STORE>'\n\n" +
             usage + more},
        {{"--check", "https://h/", "a"},
         2,
         "error: the argument '--check <URL>' cannot be used with '<FOLDER>'\n\n" + usage + more},
        {{"--key", "k.pub", "a"},
         2,
         "error: the following required arguments were not provided:\n  --check <URL>\n\n" + usage +
             more},
        {{"--check", "https://h/", "--count", "0"},
         2,
         "error: invalid value '0' for '--count <N>': at least 1 file must be fetched at a "
         "time\n" +
             more},
        {{"-x\xff", "a"},
         2,
         "error: invalid UTF-8 was detected in one or more arguments\n\n" + usage + more},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        // The expected text names the failing row, as the rows have no label of their own.
        ASSERT_TRUE(std::holds_alternative<CliExit>(parsed)) << c.text;
        const auto& exit = std::get<CliExit>(parsed);
        EXPECT_EQ(exit.status, c.status) << c.text;
        // Help and version go to standard output so that they can be piped; errors must not mix
        // with that output.
        EXPECT_EQ(exit.to_stderr, c.status != 0) << c.text;
        EXPECT_EQ(exit.text, c.text);
    }
}

}  // namespace
}  // namespace tarnwick
