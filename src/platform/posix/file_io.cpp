#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/file_stamp.hpp"

namespace tarnwick {

namespace {

// Small enough that a chunk is still in the processor's cache when it is hashed or scanned:
// reads of 1 MiB made the dry run's hashing of large files 1.4x slower.
constexpr std::size_t chunk_size = 1 << 17;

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

std::optional<FileReader> FileReader::open(const std::string& path) {
    // Not blocking in the open: a FIFO would wait there for a writer that never comes.
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle->fd < 0) return std::nullopt;
    // Only a regular file has an end to read to: a FIFO or a device (a link to /dev/zero)
    // would block or never end, and a folder is no file.
    struct stat info {};
    if (::fstat(handle->fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    ::posix_fadvise(handle->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return FileReader{std::move(handle), static_cast<std::uint64_t>(info.st_size)};
}

bool FileReader::read(std::uint64_t offset, std::uint64_t length,
                      const std::function<void(std::string_view)>& sink) const {
    // One buffer per thread of the blocking pool, reused from file to file.
    thread_local std::unique_ptr<char[]> buffer{new char[chunk_size]};
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk_size));
        const ssize_t n = ::pread(handle_->fd, buffer.get(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
        sink(std::string_view{buffer.get(), static_cast<std::size_t>(n)});
    }
    return true;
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
