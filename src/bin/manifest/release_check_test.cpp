/*
 * Feeds hand-made walk entries to check_release and compares the sorted results, without touching
 * a disk. The first test has at least one entry for each kind and for each reason to refuse a
 * name; the second is about paths that differ in case alone.
 */
#include "bin/manifest/release_check.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

WalkEntry file(std::string path) { return {std::move(path), WalkKind::file, {}}; }

// The entries are out of order on purpose of the comparison: `files` must keep the order given,
// while "pipe" must move ahead of "run/game.sock".
TEST(ReleaseCheck, SortsFilesEmptyFoldersAndRefusals) {
    const std::vector<WalkEntry> entries{
        file("Tarnwick.exe"),
        file("data/maps/harbour.pak"),
        {"data/empty", WalkKind::empty_folder, {}},
        file("CON/a.txt"),
        file("CON/b.txt"),
        file("bad\xff.pak"),
        file("lone\xED\xA0\x80.txt"),  // a Windows name with an unpaired surrogate
        file("notes."),
        {"escape", WalkKind::link_outside, "/etc"},
        {"dangling", WalkKind::link_broken, "No such file or directory (os error 2)"},
        {"again", WalkKind::link_loop, "/release"},
        {"locked", WalkKind::unreadable, "Permission denied (os error 13)"},
        {"run/game.sock", WalkKind::special, {}},
        {"pipe", WalkKind::special, {}},
        {"AUX.fifo", WalkKind::special, {}},
    };
    const ReleaseCheck check = check_release(entries);
    // The refused names are absent here, "CON/a.txt" and "notes." among them.
    EXPECT_EQ(check.files, (std::vector<std::string>{"Tarnwick.exe", "data/maps/harbour.pak"}));
    EXPECT_EQ(check.empty_folders, std::vector<std::string>{"data/empty"});
    // "AUX.fifo" is missing although it is a special file, because the name test runs before the
    // kind is considered.
    EXPECT_EQ(check.special_files, (std::vector<std::string>{"pipe", "run/game.sock"}));
    // In byte order, so capitals come first. Two files below "CON" give one line. Bytes that are
    // not UTF-8 are shown as U+FFFD, one for the whole three-byte surrogate.
    EXPECT_EQ(
        check.refusals,
        (std::vector<std::string>{
            R"("AUX.fifo": the name is a device name reserved by Windows)",
            R"("CON": the name is a device name reserved by Windows)",
            R"("again": a link that leads back to a folder above it)",
            "\"bad\xEF\xBF\xBD.pak\": the name is not valid UTF-8, so the updater could "
            "not name it",
            R"("dangling": a link whose target cannot be found: No such file or directory (os error 2))",
            R"("escape": a link to "/etc", outside the folder)",
            R"("locked": cannot be read: Permission denied (os error 13))",
            "\"lone\xEF\xBF\xBD.txt\": the name is not valid UTF-8, so the updater could "
            "not name it",
            R"("notes.": the name ends in a dot, which Windows drops from names)",
        }));
}

// Three spellings of one file give a single line that lists them all, not one line per pair. The
// accented pair shows that folding reaches beyond ASCII.
TEST(ReleaseCheck, PathsEqualWithoutCase) {
    const ReleaseCheck check = check_release({
        file("Readme.txt"),
        file("README.TXT"),
        file("readme.txt"),
        file("Data/x.pak"),
        file("data"),  // a file and a folder of one name
        file("Maps/a.pak"),
        file("maps/b.pak"),  // folders merge: harmless
        file("Été.ogg"),
        file("été.ogg"),
    });
    // The folder "Data" is known only from "Data/x.pak", and folders are listed before files.
    // "Maps" and "maps" give no line, as no file bears that name.
    EXPECT_EQ(
        check.refusals,
        (std::vector<std::string>{
            R"("Data" (a folder), "data": the same name when case is ignored, and Windows holds only one of them)",
            R"("README.TXT", "Readme.txt", "readme.txt": the same name when case is ignored, and Windows holds only one of them)",
            R"("Été.ogg", "été.ogg": the same name when case is ignored, and Windows holds only one of them)",
        }));
}

}  // namespace
}  // namespace tarnwick
