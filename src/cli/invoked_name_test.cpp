/*
 * Runs a table of program paths through the name lookup under both sets of path rules, whatever
 * the platform, because the rules are passed as an argument. The rows cover plain names, trailing
 * separators, drives, and paths that fall back to the command's name.
 */
#include "cli/invoked_name.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(InvokedName, LastComponentOfTheProgramPath) {
    struct Case {
        const char* path;
        bool windows;
        const char* name;
    } cases[] = {
        {"/usr/games/tarnwick-updater", false, "tarnwick-updater"},
        {"./other-name", false, "other-name"},
        {"other-name", false, "other-name"},
        {"bin/upd/", false, "upd"},
        {"bin/upd/.", false, "upd"},
        {"C:\\Games\\Tarnwick\\Updater.exe", true, "Updater.exe"},
        {"C:/Games/Tarnwick/updater", true, "updater"},
        {"games/x\\Updater.EXE", true, "Updater.EXE"},
        {"C:upd.exe", true, "upd.exe"},
        // A backslash is part of a POSIX file name.
        {"dir\\name", false, "dir\\name"},
        {"/opt/\xC3\xBC-upd", false, "\xC3\xBC-upd"},
        // Nothing that names a file: the command's own name.
        {"", false, "tarnwick-updater"},
        {"/", false, "tarnwick-updater"},
        {"bin/..", false, "tarnwick-updater"},
        {".", false, "tarnwick-updater"},
        {"C:", true, "tarnwick-updater"},
        {"C:\\", true, "tarnwick-updater"},
        {"bin/\xFF", false, "tarnwick-updater"},
    };
    for (const auto& c : cases) {
        // The command name is left to its default, which is why the fallback rows expect
        // "tarnwick-updater".
        EXPECT_EQ(invoked_name(c.path, c.windows), c.name) << c.path << " windows=" << c.windows;
    }
}

}  // namespace
}  // namespace tarnwick
