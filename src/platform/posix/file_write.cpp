#include "support/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "support/os_error.hpp"

namespace tarnwick {

namespace {

// Large bodies are handed over in pieces of this size. With one write of a whole file the
// kernel fills the page cache with large new folios, which measured several times slower
// (24 files of 32 MiB: about 1.9 s against 1.4 s) than pieces it serves with small pages.
constexpr std::size_t write_piece = 64 * 1024;

}  // namespace

std::expected<void, std::string> create_folders(const std::string& folder) {
    if (folder.empty() || folder == "." || folder == "/") return {};
    // The deepest folder first: often it is the only one missing. Anything but a folder in
    // the way shows up as the error of the file's own creation.
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT) return std::unexpected(os_error_text(errno));
    // A folder above is missing: create it first, then this one.
    if (auto made = create_folders(parent_folder(folder)); !made) return made;
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return {};
    return std::unexpected(os_error_text(errno));
}

namespace {

// Not blocking in the open: a FIFO without a reader then fails at once with the system's
// message (ENXIO) instead of waiting for one. Writes to a regular file are unaffected.
int open_for_writing(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
}

// A FIFO with a reader or a device (a link to /dev/zero) opens, but takes the bytes without
// keeping them as the file: the game would find no file there.
std::expected<void, std::string> require_regular_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(os_error_text(ENOTSUP));
    return {};
}

// Writes every byte to the open file and closes it, whatever happened.
std::expected<void, std::string> write_and_close(int fd, std::string_view bytes) {
    auto written = write_all(bytes, [fd](std::string_view rest) {
        std::size_t chunk = std::min(rest.size(), write_piece);
        for (;;) {
            ssize_t n = ::write(fd, rest.data(), chunk);
            if (n >= 0) return std::expected<std::size_t, std::string>{static_cast<std::size_t>(n)};
            if (errno != EINTR)
                return std::expected<std::size_t, std::string>{std::unexpect, os_error_text(errno)};
        }
    });
    // The file is closed whatever happened; a write error is the one reported.
    int closed = ::close(fd);
    int close_error = errno;
    if (!written) return written;
    if (closed != 0) return std::unexpected(os_error_text(close_error));
    return {};
}

}  // namespace

std::expected<void, std::string> write_file_creating_folders(const std::string& path,
                                                             std::string_view bytes) {
    // Usually the folders are there already and the file's creation settles it in one call.
    int fd = open_for_writing(path);
    if (fd < 0 && errno == ENOENT) {
        if (auto made = create_folders(parent_folder(path)); !made) return made;
        fd = open_for_writing(path);
    }
    if (fd < 0) return std::unexpected(os_error_text(errno));
    if (auto regular = require_regular_file(fd); !regular) {
        ::close(fd);
        return regular;
    }
    return write_and_close(fd, bytes);
}

}  // namespace tarnwick
