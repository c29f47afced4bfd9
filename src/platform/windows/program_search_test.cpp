#include "platform/windows/program_search.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Strings = std::vector<std::string>;

TEST(WindowsProgramSearch, OwnFolderThenSystemFoldersThenPath) {
    EXPECT_EQ(
        windows_program_candidates("Tarnwick.exe", "C:\\Games\\Tarnwick", "C:\\windows\\system32",
                                   "C:\\windows", "C:\\bin;;\"C:\\Program Files\\x\";D:\\tools\\"),
        (Strings{"C:\\Games\\Tarnwick\\Tarnwick.exe", "C:\\windows\\system32\\Tarnwick.exe",
                 "C:\\windows\\Tarnwick.exe", "C:\\bin\\Tarnwick.exe",
                 "C:\\Program Files\\x\\Tarnwick.exe", "D:\\tools\\Tarnwick.exe"}));
}

// The working directory is never searched: not for an empty PATH entry, nor when the
// folders are unknown.
TEST(WindowsProgramSearch, NeverTheWorkingDirectory) {
    EXPECT_EQ(
        windows_program_candidates("Tarnwick.exe", std::nullopt, std::nullopt, std::nullopt, ";;"),
        Strings{});
    EXPECT_EQ(windows_program_candidates("Tarnwick.exe", "", "", "", std::nullopt), Strings{});
}

TEST(WindowsProgramSearch, FolderOfTheProgram) {
    EXPECT_EQ(windows_folder_of("C:\\Games\\Tarnwick\\tarnwick-updater.exe"),
              "C:\\Games\\Tarnwick");
    EXPECT_EQ(windows_folder_of("C:\\tarnwick-updater.exe"), "C:\\");
    EXPECT_EQ(windows_folder_of("\\\\?\\C:\\g/updater.exe"), "\\\\?\\C:\\g");
    EXPECT_EQ(windows_folder_of("updater.exe"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
