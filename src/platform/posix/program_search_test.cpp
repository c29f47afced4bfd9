/*
 * Pins down the order and form of the candidate paths and the way a folder is cut from a program's
 * path, using strings alone.
 */
#include "platform/posix/program_search.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Paths = std::vector<std::string>;

TEST(ProgramCandidates, OwnFolderFirstThenNonEmptyPathEntries) {
    EXPECT_EQ(program_candidates("Tarnwick.exe", "/opt/tarnwick", "/usr/local/bin:/usr/bin"),
              (Paths{"/opt/tarnwick/Tarnwick.exe", "/usr/local/bin/Tarnwick.exe",
                     "/usr/bin/Tarnwick.exe"}));
    // Empty entries would mean the working directory to a shell; here they mean nothing.
    EXPECT_EQ(program_candidates("Tarnwick.exe", "/opt/t/", ":/a::/b/:"),
              (Paths{"/opt/t/Tarnwick.exe", "/a/Tarnwick.exe", "/b/Tarnwick.exe"}));
    // The root already ends in a slash, so no second one is added.
    EXPECT_EQ(program_candidates("Tarnwick.exe", "/", std::nullopt), (Paths{"/Tarnwick.exe"}));
    // An empty PATH still passes through the loop once, as a single empty entry that is dropped.
    EXPECT_EQ(program_candidates("Tarnwick.exe", std::nullopt, ""), Paths{});
    // Two colons separate three entries, each of them empty.
    EXPECT_EQ(program_candidates("Tarnwick.exe", std::nullopt, "::"), Paths{});
}

TEST(FolderOf, TakesEverythingBeforeTheLastSlash) {
    EXPECT_EQ(folder_of("/opt/tarnwick/tarnwick-updater"), "/opt/tarnwick");
    EXPECT_EQ(folder_of("/tarnwick-updater"), "/");
    // Without a slash the folder is unknown, which differs from an empty one.
    EXPECT_EQ(folder_of("tarnwick-updater"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
