/*
 * Checks the user-dirs lookup at three levels: parsing given text, choosing the file's path, and
 * reading a real file from a temporary folder. The environment values are passed as arguments, so
 * the process's own environment plays no part in the results. The sample text serves both the
 * parse table and the final read.
 */
#include "platform/posix/user_dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarnwick {
namespace {

// The file as the desktop's own tool writes it, with a comment header.
constexpr std::string_view written_by_tool =
    "# This file is written by the desktop's user-dirs tool\n"
    "# If you want to change or add directories, just edit the line you're\n"
    "# interested in. All local changes will be retained on the next run.\n"
    "# Format is XDG_xxx_DIR=\"$HOME/yyy\", where yyy is a shell-escaped\n"
    "# homedir-relative path, or XDG_xxx_DIR=\"/yyy\", where /yyy is an\n"
    "# absolute path. No other format is supported.\n"
    "# \n"
    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
    "XDG_MUSIC_DIR=\"$HOME/Music\"\n";

TEST(ParseUserDir, ReadsTheDownloadEntry) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> home;
        std::optional<std::string> expected;
    };
    // In the row with escapes the raw text holds four backslashes: two precede quotes and are
    // dropped, and the last two collapse into one, which leaves /h/say "hi"\x.
    const Case cases[] = {
        {written_by_tool, "/home/player", "/home/player/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/srv/inbox\"\n", "/home/player", "/srv/inbox"},
        {"XDG_DOWNLOAD_DIR=\"/srv/inbox\"", std::nullopt, "/srv/inbox"},
        {"  XDG_DOWNLOAD_DIR =\t\"$HOME/My Files\" # trailing note\n", "/home/player",
         "/home/player/My Files"},
        {R"(XDG_DOWNLOAD_DIR="$HOME/say \"hi\"\\x")", "/h", R"(/h/say "hi"\x)"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\r\n", "/home/player", "/home/player/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/player", "/home/player"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/player", "/home/player/"},
        // The last usable line wins; unusable lines leave the earlier value.
        {"XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"/two\"\n", "/h", "/two"},
        {"XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/h", "/one"},
        // No usable entry: no folder.
        {"", "/home/player", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/player", std::nullopt},
        {"# XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/player", std::nullopt},
        {"XDG_DOWNLOAD_DIRS=\"/x\"\n", "/h", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", "/h", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"\"\n", "/h", std::nullopt},
        {"XDG_DOWNLOAD_DIR=/srv/inbox\n", "/h", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/srv/inbox\n", "/h", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", "/h", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt, std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "", std::nullopt},
    };
    // The row's text is printed on a mismatch, because the rows share one expectation and could
    // not be told apart otherwise.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_user_dir(c.text, "XDG_DOWNLOAD_DIR", c.home), c.expected) << c.text;
    }
}

TEST(UserDirsFile, ConfigHomeThenHome) {
    EXPECT_EQ(user_dirs_file("/cfg", "/home/p"), "/cfg/user-dirs.dirs");
    EXPECT_EQ(user_dirs_file(std::nullopt, "/home/p"), "/home/p/.config/user-dirs.dirs");
    // A relative or empty XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    EXPECT_EQ(user_dirs_file("cfg", "/home/p"), "/home/p/.config/user-dirs.dirs");
    EXPECT_EQ(user_dirs_file("", "/home/p"), "/home/p/.config/user-dirs.dirs");
    EXPECT_EQ(user_dirs_file(std::nullopt, std::nullopt), std::nullopt);
    // An empty home must not lead to "/.config/user-dirs.dirs" at the root.
    EXPECT_EQ(user_dirs_file(std::nullopt, ""), std::nullopt);
}

TEST(ReadUserDir, MissingOrUnreadableFileMeansNoFolder) {
    char pattern[] = "/tmp/tarnwick-user-dirs-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array. The assertion
    // leaves the test before the cleanup exists, when there is no folder to remove.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path config{pattern};
    // The destructor removes the folder on leaving the test, also when a filesystem call below
    // throws.
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{config};

    // The folder is still empty here, so a path is found but there is no file to open.
    EXPECT_EQ(read_user_dir("XDG_DOWNLOAD_DIR", config.string(), "/home/p"), std::nullopt);

    // A folder where the file should be is no file either.
    std::filesystem::create_directory(config / "user-dirs.dirs");
    EXPECT_EQ(read_user_dir("XDG_DOWNLOAD_DIR", config.string(), "/home/p"), std::nullopt);
    // The folder has to go before a file can take its name.
    std::filesystem::remove(config / "user-dirs.dirs");

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream{config / "user-dirs.dirs"} << written_by_tool;
    EXPECT_EQ(read_user_dir("XDG_DOWNLOAD_DIR", config.string(), "/home/p"), "/home/p/Downloads");
}

}  // namespace
}  // namespace tarnwick
