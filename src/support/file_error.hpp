#pragma once

#include <string>

namespace tarnwick {

// What the file layer's callers decide on; everything else only reads the text.
enum class FileErrorKind {
    missing,      // nothing at the path, or a folder on the way to it is missing
    not_regular,  // a folder, a FIFO, a device or a link where a file of our own belongs
    other,        // anything else: access denied, a full disk, a failing device
};

// A failure of the file layer: its kind, what the system said (or what the file is, "a
// FIFO", or "write zero") and the system's error code, 0 where there is none.
struct FileError {
    FileErrorKind kind = FileErrorKind::other;
    std::string detail;
    int os_code = 0;
};

// The one-line text: the detail, followed by " (os error N)" when there is a code.
std::string to_string(const FileError& error);

// The failure the system's error code `code` stands for (errno on POSIX, the last error on
// Windows), with the system's message; `kind` when the caller knows better than the code.
FileError file_error(int code);
FileError file_error(int code, FileErrorKind kind);

}  // namespace tarnwick
