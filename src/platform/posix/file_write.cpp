#include "support/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/posix/fd_io.hpp"
#include "support/partial_names.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

// Large bodies are handed over in pieces of this size. With one write of a whole file the
// kernel fills the page cache with large new folios, which measured several times slower
// (24 files of 32 MiB: about 1.9 s against 1.4 s) than pieces it serves with small pages.
constexpr std::size_t write_piece = 64 * 1024;

}  // namespace

std::expected<void, FileError> create_folders(const std::string& folder) {
    if (folder.empty() || folder == "." || folder == "/") return {};
    // The deepest folder first: often it is the only one missing. Anything but a folder in
    // the way shows up as the error of the file's own creation.
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT) return std::unexpected(file_error(errno));
    // A folder above is missing: create it first, then this one.
    if (auto made = create_folders(parent_folder(folder)); !made) return made;
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return {};
    return std::unexpected(file_error(errno));
}

namespace {

// Not blocking in the open: a FIFO without a reader then fails at once with the system's
// message (ENXIO) instead of waiting for one. Writes to a regular file are unaffected.
int open_for_writing(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
}

// A FIFO with a reader or a device (a link to /dev/zero) opens, but takes the bytes without
// keeping them as the file: the game would find no file there.
std::expected<void, FileError> require_regular_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(file_error(errno));
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(file_error(ENOTSUP, FileErrorKind::not_regular));
    }
    return {};
}

// Writes every byte to the open file and closes it, whatever happened.
std::expected<void, FileError> write_and_close(int fd, std::string_view bytes) {
    auto written = write_every_byte(fd, bytes, std::nullopt, write_piece);
    // The file is closed whatever happened; a write error is the one reported.
    int closed = ::close(fd);
    int close_error = errno;
    if (!written) return written;
    if (closed != 0) return std::unexpected(file_error(close_error));
    return {};
}

}  // namespace

std::expected<void, FileError> write_file_creating_folders(const std::string& path,
                                                           std::string_view bytes) {
    // Usually the folders are there already and the file's creation settles it in one call.
    int fd = open_for_writing(path);
    if (fd < 0 && errno == ENOENT) {
        if (auto made = create_folders(parent_folder(path)); !made) return made;
        fd = open_for_writing(path);
    }
    if (fd < 0) return std::unexpected(file_error(errno));
    if (auto regular = require_regular_file(fd); !regular) {
        ::close(fd);
        return regular;
    }
    return write_and_close(fd, bytes);
}

std::expected<void, FileError> replace_file_whole(const std::string& path, std::string_view bytes) {
    const std::string temporary = partial_path(path, std::to_string(::getpid()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(file_error(errno));
    auto written = write_every_byte(fd, bytes);
    // On the disk before the rename, so that a crash cannot leave an empty file in its place.
    if (written && ::fsync(fd) != 0) written = std::unexpected(file_error(errno));
    if (::close(fd) != 0 && written) written = std::unexpected(file_error(errno));
    if (written) written = replace_file(temporary, path);
    if (!written) ::unlink(temporary.c_str());
    return written;
}

std::expected<void, FileError> write_standard_output(std::string_view bytes) {
    return write_every_byte(STDOUT_FILENO, bytes);
}

}  // namespace tarnwick
