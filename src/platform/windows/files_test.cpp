// The file seams on the Windows file system itself: long paths, sharing and the system's
// error texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"
#include "support/file_io.hpp"
#include "support/file_key.hpp"
#include "support/file_write.hpp"
#include "support/os_error.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class WindowsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("tarnwick-files-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(fs::path{verbatim_path(folder_.wstring())}, ignored);
    }

    std::string path(const std::string& relative) const {
        return narrow(folder_.wstring()) + "\\" + relative;
    }

    static std::string read(const std::string& path) {
        std::string text;
        if (!read_file_chunks(path, [&](std::string_view chunk) { text.append(chunk); })) {
            return "<unreadable>";
        }
        return text;
    }

    fs::path folder_;
};

// "<the system's message> (os error N)", the message on one line.
void expect_os_error(const std::string& text, int code) {
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty()) << text;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message.back(), ' ') << text;
}

TEST_F(WindowsFiles, WritesCreatingFoldersAndTruncates) {
    const std::string file = path("data/maps\\Zo\xC3\xAB.pak");
    ASSERT_TRUE(write_file_creating_folders(file, "long first content").has_value());
    ASSERT_TRUE(write_file_creating_folders(file, "second").has_value());
    EXPECT_EQ(read(file), "second");
    EXPECT_TRUE(folder_exists(path("data\\maps")));
    EXPECT_FALSE(folder_exists(file));
    EXPECT_TRUE(fs::exists(folder_ / "data" / "maps" / L"Zo\u00EB.pak"));
    // A folder and a missing file are both unreadable.
    EXPECT_EQ(read(path("data")), "<unreadable>");
    EXPECT_EQ(read(path("missing.pak")), "<unreadable>");
}

// Past the classic 260-character limit, both for the folders and for the file.
TEST_F(WindowsFiles, LongPathsWork) {
    std::string relative;
    for (int i = 0; i < 12; ++i) relative += std::string(30, static_cast<char>('a' + i)) + "/";
    const std::string file = path(relative + "x.pak");
    ASSERT_GT(file.size(), 400u);
    ASSERT_TRUE(write_file_creating_folders(file, "deep").has_value());
    EXPECT_EQ(read(file), "deep");
    EXPECT_TRUE(folder_exists(path(relative)));
}

TEST_F(WindowsFiles, RefusalsCarryTheSystemsMessageAndCode) {
    const std::string file = path("locked.pak");
    ASSERT_TRUE(write_file_creating_folders(file, "x").has_value());
    {
        // Held open without sharing by another program.
        const Handle locked{CreateFileW(wide(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr)};
        ASSERT_TRUE(locked);
        const auto written = write_file_creating_folders(file, "y");
        ASSERT_FALSE(written.has_value());
        expect_os_error(to_string(written.error()), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(written.error().kind, FileErrorKind::other);
        EXPECT_EQ(read(file), "<unreadable>");
    }
    EXPECT_EQ(read(file), "x");

    // A folder where the file should be.
    fs::create_directories(folder_ / "taken");
    const auto over_folder = write_file_creating_folders(path("taken"), "y");
    ASSERT_FALSE(over_folder.has_value());
    expect_os_error(to_string(over_folder.error()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(over_folder.error().kind, FileErrorKind::not_regular);

    // Nothing at the path, a folder on the way to it missing too.
    const auto nowhere = FileReader::open(path("no/such/file.pak"));
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().kind, FileErrorKind::missing);
    EXPECT_EQ(nowhere.error().os_code, ERROR_PATH_NOT_FOUND);
}

TEST_F(WindowsFiles, DevicesAreNeitherReadNorWritten) {
    // A manifest path may name a device: reading "CON" would wait for keys, and neither
    // holds a file. (Without a console "CON" does not even open; "NUL" always does.)
    for (const char* device : {"NUL", "CON"}) {
        EXPECT_FALSE(read_file_chunks(device, [](std::string_view) {})) << device;
    }
    const auto written = write_file_creating_folders("NUL", "x");
    ASSERT_FALSE(written.has_value());
    expect_os_error(to_string(written.error()), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(written.error().kind, FileErrorKind::not_regular);
}

TEST(WindowsOsError, SystemMessagesOnOneLine) {
    expect_os_error(os_error_text(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND);
    expect_os_error(os_error_text(ERROR_SHARING_VIOLATION), ERROR_SHARING_VIOLATION);
    // WinHTTP's codes have no system message: the client's own table supplies it.
    expect_os_error(os_error_text(12029), 12029);
    EXPECT_EQ(os_error_text(0x2FFFFFFF), "Unknown error (os error 805306367)");
}

TEST(WindowsFileKey, CaseIsFoldedBeyondAscii) {
    EXPECT_EQ(local_file_key(".\\Donn\xC3\xA9"
                             "es\\x.pak"),
              local_file_key("./DONN\xC3\x89"
                             "ES/X.PAK"));
    EXPECT_NE(local_file_key(".\\a.pak"), local_file_key(".\\b.pak"));
}

}  // namespace
}  // namespace tarnwick
