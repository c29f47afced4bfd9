#include "bin/manifest/name_rules.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(WindowsNames, WhatWindowsCannotHold) {
    struct Case {
        std::string_view name;
        std::string_view problem;  // empty: the name is fine
    };
    const Case cases[] = {
        {"Tarnwick.exe", ""},
        {"harbour map.pak", ""},
        {"été 🙂.ogg", ""},
        {".hidden", ""},
        {"CONSOLE.txt", ""},
        {"COM0", ""},
        {"COM10", ""},
        {"LPT", ""},
        {"xCON", ""},
        {"CON", "is a device name reserved by Windows"},
        {"con", "is a device name reserved by Windows"},
        {"Nul.txt", "is a device name reserved by Windows"},
        {"aux.tar.gz", "is a device name reserved by Windows"},
        {"PRN .log", "is a device name reserved by Windows"},
        {"com1", "is a device name reserved by Windows"},
        {"LPT9.dat", "is a device name reserved by Windows"},
        {"notes.", "ends in a dot, which Windows drops from names"},
        {"notes ", "ends in a space, which Windows drops from names"},
        {"CON.", "ends in a dot, which Windows drops from names"},
        {"a<b", "holds the character '<', which Windows does not allow in names"},
        {"a>b", "holds the character '>', which Windows does not allow in names"},
        {"c:d", "holds the character ':', which Windows does not allow in names"},
        {"say \"hi\"", "holds the character '\"', which Windows does not allow in names"},
        {"a|b", "holds the character '|', which Windows does not allow in names"},
        {"why?", "holds the character '?', which Windows does not allow in names"},
        {"*.pak", "holds the character '*', which Windows does not allow in names"},
        {"a\\b", "holds the character '\\', which Windows does not allow in names"},
        {"tab\there", "holds the control character U+0009, which Windows does not allow in names"},
        {"line\nbreak",
         "holds the control character U+000A, which Windows does not allow in names"},
        {std::string_view{"nul\0byte", 8},
         "holds the control character U+0000, which Windows does not allow in names"},
        {"esc\x1b", "holds the control character U+001B, which Windows does not allow in names"},
        {"del\x7f", ""},
    };
    for (const auto& c : cases) {
        const auto problem = windows_name_problem(c.name);
        EXPECT_EQ(problem.value_or(""), c.problem) << c.name;
    }
}

TEST(WindowsNames, CaseFolding) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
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
        EXPECT_EQ(fold_case(c.a) == fold_case(c.b), c.equal) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace tarnwick
