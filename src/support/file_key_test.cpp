/*
 * Compares pairs of path spellings by whether their keys are equal, first under the POSIX rule,
 * then under the Windows one. Both rules are plain functions and are tested on every platform.
 * Only the last test depends on the build.
 */
#include "support/file_key.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct KeyCase {
    const char* a;
    const char* b;
    bool same;
};

TEST(FileKey, PosixComparesExactNamesButIgnoresEmptyAndDotComponents) {
    // A leading "." goes and a root stays: "./x.pak" gives "x.pak", "/x.pak" keeps its slash. A
    // backslash is an ordinary character here, part of one name.
    const KeyCase cases[] = {
        {"./data/x.pak", "./data/x.pak", true},
        {"./data//x.pak", "./data/x.pak", true},
        {"./data/./x.pak", "./data/x.pak", true},
        {"./Data/x.pak", "./data/x.pak", false},
        {"./data\\x.pak", "./data/x.pak", false},
        {"./x.pak", "./x.pak/", true},
        {"/x.pak", "./x.pak", false},
        {"./data/x.pak", "./data/x.pa", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posix_file_key(c.a) == posix_file_key(c.b), c.same) << c.a << " vs " << c.b;
    }
}

TEST(FileKey, WindowsIgnoresLetterCaseAndTheKindOfSeparator) {
    const KeyCase cases[] = {
        {".\\Data/x.pak", ".\\data\\X.PAK", true},
        {".\\data//maps\\.\\x.pak", "./DATA/MAPS/X.pak", true},
        {".\\data\\x.pak", ".\\data\\x.pa", false},
        {".\\data\\x.pak", ".\\datax.pak", false},
        // Only ASCII letters fold here; other letters keep their bytes.
        {".\\\xc3\xbc.pak", ".\\\xc3\xbc.PAK", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_file_key(c.a) == windows_file_key(c.b), c.same) << c.a << " vs " << c.b;
    }
    // Equal keys alone would not show the form: "." is dropped, the other two components are
    // upper-cased and joined by a backslash.
    EXPECT_EQ(windows_file_key(".\\Data/x.pak"), "DATA\\X.PAK");
}

TEST(FileKey, ThisPlatformUsesItsOwnRule) {
#ifdef _WIN32
    EXPECT_EQ(local_file_key(".\\Data\\x.pak"), local_file_key("./data/x.pak"));
#else
    EXPECT_NE(local_file_key("./Data/x.pak"), local_file_key("./data/x.pak"));
    EXPECT_EQ(local_file_key("./data//x.pak"), local_file_key("./data/x.pak"));
#endif
}

}  // namespace
}  // namespace tarnwick
