/*
 * Compares pairs of paths under the Windows and the POSIX rules, each table row giving two texts
 * and whether they must be equal. One helper runs every table against the comparison function
 * passed to it. The Windows tables are split by kind of prefix, since the prefix decides whether a
 * path is rooted and whether "." counts as a name; the last Windows table covers the text of names
 * and paths without a drive.
 */
#include "support/path_equality.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

struct PathCase {
    const char* a;
    const char* b;
    bool equal;
};

// Each pair is checked both ways round: equality must be symmetric.
void expect_table(bool (*equal)(std::string_view, std::string_view),
                  std::initializer_list<PathCase> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(equal(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
        // Identical texts are answered by the direct comparison, before any splitting into
        // components.
        EXPECT_TRUE(equal(c.a, c.a)) << c.a;
    }
}

// Covers drive letters, separators and roots. The letter is upper-cased before it is compared,
// while names keep their case, so "c:" matches "C:" but "downloads" does not match "Downloads".
TEST(WindowsPathsEqual, DrivePaths) {
    const char* downloads = R"(C:\Users\player\Downloads)";
    // The row with ".." differs because nothing is resolved: it has five names (Users, player, ..,
    // player, Downloads) against three. "C:Users" has the drive but no root, "\Users" has the root
    // but no drive, and a trailing space is part of the name. "C:" and "C:\" both have no names
    // and differ only in the root.
    expect_table(windows_paths_equal,
                 {
                     {downloads, R"(C:\Users\player\Downloads)", true},
                     {downloads, R"(C:\Users\player\Downloads\)", true},
                     {downloads, R"(C:\Users\player\Downloads\\)", true},
                     {downloads, "C:/Users/player/Downloads", true},
                     {downloads, R"(C:/Users\player/Downloads/)", true},
                     {downloads, R"(c:\Users\player\Downloads)", true},
                     {downloads, R"(C:\\Users\\\player\Downloads)", true},
                     {downloads, R"(C:\Users\.\player\.\Downloads\.)", true},
                     {downloads, R"(C:\Users\player\downloads)", false},
                     {downloads, R"(C:\users\player\Downloads)", false},
                     {downloads, R"(C:\Users\player\Downloads\Game)", false},
                     {downloads, R"(C:\Users\player)", false},
                     {downloads, R"(D:\Users\player\Downloads)", false},
                     {downloads, R"(C:\Users\player\..\player\Downloads)", false},
                     {downloads, R"(C:Users\player\Downloads)", false},
                     {downloads, R"(\Users\player\Downloads)", false},
                     {downloads, R"(Users\player\Downloads)", false},
                     {downloads, R"(C:\Users\player\Downloads )", false},
                     {"C:", "c:", true},
                     {"C:", R"(C:\)", false},
                     {R"(C:\)", "c:/", true},
                 });
}

TEST(WindowsPathsEqual, UncPaths) {
    // Two leading separators of either kind start the prefix, and the next two parts become server
    // and share, compared with their case. The prefix itself sets the root, so "\\server\share"
    // equals the same text with a trailing backslash. With one leading backslash, server and share
    // are plain names under a root, and the paths differ.
    expect_table(windows_paths_equal,
                 {
                     {R"(\\server\share\Downloads)", "//server/share/Downloads", true},
                     {R"(\\server\share\Downloads)", R"(\\server\share\Downloads\)", true},
                     {R"(\\server\share)", R"(\\server\share\)", true},
                     {R"(\\server\share\Downloads)", R"(\\Server\share\Downloads)", false},
                     {R"(\\server\share\Downloads)", R"(\\server\Share\Downloads)", false},
                     {R"(\\server\share\Downloads)", R"(\\server\other\Downloads)", false},
                     {R"(\\server\share\Downloads)", R"(\server\share\Downloads)", false},
                     {R"(\\server\share\a\.\b)", R"(\\server\share\a\b)", true},
                 });
}

TEST(WindowsPathsEqual, VerbatimPaths) {
    // The kind of prefix is part of the comparison, so a verbatim path never equals its ordinary
    // spelling, even with the same drive and names. Empty names are dropped here too, as the
    // doubled backslash shows. "\\?\C:Downloads" lacks the root that "\\?\C:\Downloads" has.
    // "//?/C:/Downloads" is read as a UNC path with server "?" and share "C:".
    expect_table(
        windows_paths_equal,
        {
            {R"(\\?\C:\Users\player\Downloads)", R"(\\?\c:\Users\player\Downloads\)", true},
            {R"(\\?\C:\Users\player\Downloads)", R"(\\?\C:\Users\\player\Downloads)", true},
            // "." is a real name in a verbatim path.
            {R"(\\?\C:\Users\.\Downloads)", R"(\\?\C:\Users\Downloads)", false},
            {R"(\\?\C:\Users\.\Downloads)", R"(\\?\C:\Users\.\Downloads\)", true},
            {R"(\\?\C:\Users\player\Downloads)", R"(C:\Users\player\Downloads)", false},
            {R"(\\?\C:\Downloads)", R"(\\?\C:Downloads)", false},
            {R"(\\?\UNC\server\share\Downloads)", R"(\\?\UNC\server\share\Downloads\)", true},
            {R"(\\?\UNC\server\share\Downloads)", R"(\\server\share\Downloads)", false},
            {R"(\\?\UNC\server\share\Downloads)", R"(\\?\UNC\Server\share\Downloads)", false},
            {R"(\\?\Volume{374de290}\Downloads)", R"(\\?\Volume{374de290}\Downloads\)", true},
            {R"(\\?\Volume{374de290}\Downloads)", R"(\\?\volume{374de290}\Downloads)", false},
            // Only "\\?\" written with backslashes is verbatim.
            {"//?/C:/Downloads", R"(\\?\C:\Downloads)", false},
        });
}

TEST(WindowsPathsEqual, NamesAreExactText) {
    // The bytes C3 BC are one code point, while "u" with CC 88 is two, so the names differ
    // although they look alike. An empty path and "." both give no root and no names and are
    // equal; a lone backslash sets the root and is not.
    expect_table(windows_paths_equal,
                 {
                     // Precomposed against decomposed: no normalisation.
                     {"C:\\Users\\J\xC3\xBCrgen", "C:\\Users\\Ju\xCC\x88rgen", false},
                     {"C:\\Users\\J\xC3\xBCrgen\\", "c:/Users/J\xC3\xBCrgen", true},
                     {R"(C:\PROGRA~1)", R"(C:\Program Files)", false},
                     {"", ".", true},
                     {"", R"(\)", false},
                     {R"(a\b)", "a/b/", true},
                     {R"(.\a)", "a", true},
                 });
}

TEST(PosixPathsEqual, ComponentsSplitOnSlashOnly) {
    // A backslash is an ordinary character here: "/home\player/Downloads" has the two names
    // "home\player" and "Downloads", and a trailing backslash belongs to the last name. Any number
    // of leading slashes gives the same root, so "/" equals "//". The FF row shows that bytes
    // which are not valid UTF-8 are compared as they stand.
    expect_table(posix_paths_equal,
                 {
                     {"/home/player/Downloads", "/home/player/Downloads/", true},
                     {"/home/player/Downloads", "/home//player///Downloads", true},
                     {"/home/player/Downloads", "/home/./player/Downloads/.", true},
                     {"/home/player/Downloads", "//home/player/Downloads", true},
                     {"/home/player/Downloads", "/home/player/downloads", false},
                     {"/home/player/Downloads", "/home/player/Downloads/Game", false},
                     {"/home/player/Downloads", "/home/player/../player/Downloads", false},
                     {"/home/player/Downloads", "home/player/Downloads", false},
                     {"/home/player/Downloads", R"(/home\player/Downloads)", false},
                     {"/home/player\\", "/home/player", false},
                     {"/", "//", true},
                     {"", ".", true},
                     {"\xFF/a", "\xFF//a/", true},
                 });
}

}  // namespace
}  // namespace tarnwick
