#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/fd_io.hpp"
#include "platform/posix/file_stamp.hpp"

namespace tarnwick {

namespace {

// Small enough that a chunk is still in the processor's cache when it is hashed or scanned:
// reads of 1 MiB made the dry run's hashing of large files 1.4x slower.
constexpr std::size_t chunk_size = 1 << 17;

// What a file that is no regular file is, for messages.
std::string kind_text(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "no regular file";
}

}  // namespace

struct FileReader::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

FileReader::FileReader(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

std::expected<FileReader, FileError> FileReader::open(const std::string& path, OtherWriters) {
    const auto failure = [](int error) { return std::unexpected(file_error(error)); };
    // Not blocking in the open: a FIFO would wait there for a writer that never comes.
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle->fd < 0) return failure(errno);
    // Only a regular file has an end to read to: a FIFO or a device (a link to /dev/zero)
    // would block or never end, and a folder is no file.
    struct stat info {};
    if (::fstat(handle->fd, &info) != 0) return failure(errno);
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(FileError{FileErrorKind::not_regular, kind_text(info.st_mode)});
    }
    ::posix_fadvise(handle->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return FileReader{std::move(handle), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<void, FileError> FileReader::read(
    std::uint64_t offset, std::uint64_t length,
    const std::function<void(std::string_view)>& sink) const {
    // One buffer per thread of the blocking pool, reused from file to file.
    thread_local std::unique_ptr<char[]> buffer{new char[chunk_size]};
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk_size));
        const auto n = read_some(handle_->fd, buffer.get(), want, offset);
        if (!n) return std::unexpected(file_error(n.error()));
        if (*n == 0) return {};
        offset += *n;
        length -= *n;
        sink(std::string_view{buffer.get(), *n});
    }
    return {};
}

std::optional<FileStamp> FileReader::stamp() const {
    struct stat info {};
    if (::fstat(handle_->fd, &info) != 0) return std::nullopt;
    return stamp_of(info);
}

bool folder_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tarnwick
