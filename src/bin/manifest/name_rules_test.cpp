/*
 * Runs a table of names through windows_name_problem and compares the whole message, so both the
 * rule that fires and its wording are pinned. Names that come close to a forbidden one stand
 * beside those that must be refused.
 */
#include "bin/manifest/name_rules.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(NameRules, WhatWindowsCannotHold) {
    struct Case {
        std::string_view name;
        std::string_view problem;  // empty: the name is fine
    };
    // COM0, COM10, LPT and CONSOLE.txt lie just outside the device names and must pass, while a
    // superscript one after COM counts as a digit and must not. "CON." and "CONIN$." break two
    // rules and fix which one is reported. The name with a NUL gives its length, 8, since a view
    // of the bare literal would stop after "nul". Byte 0x7f passes, as only the bytes below 0x20
    // are refused as control characters.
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
        {"COM\u00b9.log", "is a device name reserved by Windows"},
        {"conout$", "is a device name reserved by Windows"},
        {"CONIN$.", "ends in a dot, which Windows drops from names"},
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
        // No problem is compared as an empty text, so one column of the table serves both
        // outcomes.
        EXPECT_EQ(problem.value_or(""), c.problem) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick
