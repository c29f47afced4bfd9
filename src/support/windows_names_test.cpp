/*
 * Checks the Windows name rules against tables of names and paths, near misses included. Single
 * names go to the device, forbidden byte and last character checks; pairs of paths are folded and
 * compared with each other; whole paths must give the exact message. Non-ASCII names are there
 * because the rules work on UTF-8 bytes in some places and on code points in others.
 */
#include "support/windows_names.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(WindowsNames, DeviceNames) {
    struct Case {
        std::string_view name;
        bool device;
    };
    // Most false rows are one step from a device: a digit too many or too few, a digit that
    // Windows does not accept, or a longer word that begins with the name.
    const Case cases[] = {
        {"CON", true},
        {"con", true},
        {"Nul.txt", true},
        {"aux.tar.gz", true},
        {"PRN .log", true},
        {"com1", true},
        {"LPT9.dat", true},
        {"COM\u00b9", true},
        {"com\u00b2.log", true},
        {"Lpt\u00b3", true},
        {"LPT\u00b9 .txt", true},
        {"CONIN$", true},
        {"conin$.txt", true},
        {"CONOUT$", true},
        {"ConOut$ .log", true},
        {"Tarnwick.exe", false},
        {"CONSOLE.txt", false},
        {"COM0", false},
        {"COM10", false},
        {"COM\u2074", false},  // superscript four: no port
        {"COM\u00b9\u00b9", false},
        {"COM\u2081", false},  // subscript one
        {"LPT", false},
        {"xCON", false},
        {"CONIN", false},
        {"CONIN$$", false},
        {"CONERR$", false},
        {"\u00b9", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_device_name(c.name), c.device) << c.name;
}

TEST(WindowsNames, ForbiddenAndDroppedCharacters) {
    struct Case {
        std::string_view name;
        std::optional<char> forbidden;
        std::optional<char> dropped;
    };
    // An empty pair of braces means that nothing is reported. The length 8 is spelled out because
    // a view made from the bare literal would stop at the zero byte, and the expected '\0' is a
    // value, not an absence. DEL passes, since only bytes below 0x20 count as control characters.
    const Case cases[] = {
        {"harbour map.pak", {}, {}},
        {"été 🙂.ogg", {}, {}},
        {"del\x7f", {}, {}},
        {"a<b>c", '<', {}},
        {"why?.", '?', '.'},
        {"back\\slash", '\\', {}},
        {std::string_view{"nul\0byte", 8}, '\0', {}},
        {"esc\x1b", '\x1b', {}},
        {"notes.", {}, '.'},
        {"notes ", {}, ' '},
        {".hidden", {}, {}},
    };
    for (const auto& c : cases) {
        // Both checks see each name, so "why?." must be reported by each for its own character.
        EXPECT_EQ(forbidden_name_byte(c.name), c.forbidden) << c.name;
        EXPECT_EQ(dropped_last_character(c.name), c.dropped) << c.name;
    }
}

TEST(WindowsNames, CaseFolding) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // The false rows guard the limits of the mapping: the division and multiplication signs lie
    // 0x20 apart like a letter pair, sharp s is not spelled out as two letters, and dotless i does
    // not meet the ordinary i.
    const Case cases[] = {
        {"Data/Maps/X.pak", "data/maps/x.PAK", true},
        {"Été.ogg", "été.OGG", true},
        {"ÿ", "Ÿ", true},
        {"Łódź", "łÓDŹ", true},
        {"Ĺ", "ĺ", true},
        {"ŽAR", "žar", true},
        {"ΣΟΦΊΑ", "σοφία", true},
        {"Σ", "ς", true},
        {"МОСКВА.ёж", "москва.Ёж", true},
        {"ＡＢ", "ａｂ", true},
        {"a", "b", false},
        {"÷", "×", false},
        {"ss", "ß", false},
        {"i", "ı", false},
    };
    for (const auto& c : cases) {
        // Compares the two folds with each other, so the test does not fix which case the fold
        // picks.
        EXPECT_EQ(fold_case(c.a) == fold_case(c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(WindowsStorageProblem, SaysWhichNameOfThePathWindowsCannotHoldAndWhy) {
    // A null reason marks a path that can be stored. The others show that either separator splits
    // the path and that a folder is judged like a file.
    const std::pair<const char*, const char*> cases[] = {
        {"data/maps/harbour.pak", nullptr},
        {"Tarnwick.exe", nullptr},
        {"CON", "\"CON\" is the name of a device there"},
        {"data/aux.txt/x.pak", "\"aux.txt\" is the name of a device there"},
        {"logs\\LPT1.txt", "\"LPT1.txt\" is the name of a device there"},
        {"a*b.pak", "\"a*b.pak\" holds \"*\", which Windows does not allow in names"},
        {"tab\there",
         "\"tab\there\" holds a control character, which Windows does not allow in names"},
        {"trailing.", "\"trailing.\" ends in a dot, which Windows drops from names"},
        {"folder /x", "\"folder \" ends in a space, which Windows drops from names"},
    };
    for (const auto& [path, reason] : cases) {
        const auto problem = windows_storage_problem(path);
        if (reason == nullptr) {
            EXPECT_FALSE(problem) << path;
        } else {
            // The table leaves out the common opening of the message, which is added here.
            EXPECT_EQ(problem, std::string{"cannot be stored on Windows: "} + reason) << path;
        }
    }
}

}  // namespace
}  // namespace tarnwick
