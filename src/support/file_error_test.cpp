/*
 * Checks how file_error sorts system codes into kinds and how to_string words a failure. The codes
 * differ between Windows and POSIX, so the table is chosen at compile time, while one loop runs
 * the same checks over either. A second test builds its failures by hand and needs no system
 * message.
 */
#include "support/file_error.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "support/os_error.hpp"

namespace tarnwick {
namespace {

TEST(FileError, TheSystemsCodeGivesTheKindAndKeepsTodaysText) {
    struct Case {
        int code;
        FileErrorKind kind;
    };
#ifdef _WIN32
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, FileErrorKind::missing},
        {ERROR_PATH_NOT_FOUND, FileErrorKind::missing},
        {ERROR_ACCESS_DENIED, FileErrorKind::other},
        {ERROR_DISK_FULL, FileErrorKind::other},
    };
#else
    // ENOTDIR counts as missing because a file stands where the path needs a folder, so nothing
    // can exist below it.
    const Case cases[] = {
        {ENOENT, FileErrorKind::missing},     {ENOTDIR, FileErrorKind::missing},
        {EISDIR, FileErrorKind::not_regular}, {EACCES, FileErrorKind::other},
        {ENOSPC, FileErrorKind::other},
    };
#endif
    for (const auto& c : cases) {
        const FileError error = file_error(c.code);
        EXPECT_EQ(error.kind, c.kind) << c.code;
        EXPECT_EQ(error.os_code, c.code);
        // Compared with os_error_text and not a literal, because the system's message varies
        // between platforms.
        EXPECT_EQ(to_string(error), os_error_text(c.code));
        // A caller that knows better names the kind; the code and the text stay.
        const FileError in_the_way = file_error(c.code, FileErrorKind::not_regular);
        EXPECT_EQ(in_the_way.kind, FileErrorKind::not_regular);
        EXPECT_EQ(in_the_way.os_code, c.code);
        EXPECT_EQ(to_string(in_the_way), os_error_text(c.code));
    }
}

TEST(FileError, WithoutACodeTheTextIsTheDetailAlone) {
    EXPECT_EQ(to_string(FileError{FileErrorKind::not_regular, "a FIFO"}), "a FIFO");
    EXPECT_EQ(to_string(FileError{FileErrorKind::other, "write zero"}), "write zero");
    EXPECT_EQ(to_string(FileError{FileErrorKind::other, "Access is denied.", 5}),
              "Access is denied. (os error 5)");
}

}  // namespace
}  // namespace tarnwick
