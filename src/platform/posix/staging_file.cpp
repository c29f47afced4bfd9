#include "support/staging_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/posix/fd_io.hpp"
#include "support/file_write.hpp"

namespace tarnwick {

namespace {

constexpr std::uint64_t write_back_step = std::uint64_t{8} << 20;

std::unexpected<FileError> system_failure(int code = errno) {
    return std::unexpected(file_error(code));
}

}  // namespace

struct StagingFile::Handle {
    int fd = -1;
    std::uint64_t written_back_to = 0;  // the bytes whose write-back to disk has been started
    std::uint64_t placed_since_write_back = 0;  // bytes written at offsets since the last start
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

StagingFile::StagingFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}
StagingFile::StagingFile(StagingFile&&) noexcept = default;
StagingFile& StagingFile::operator=(StagingFile&&) noexcept = default;
StagingFile::~StagingFile() = default;

std::expected<StagingFile, FileError> StagingFile::open(const std::string& path) {
    // Not blocking in the open: a FIFO in the way fails at once instead of waiting. Never
    // through a link: whatever a link planted at the name leads to is not ours to write.
    constexpr int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    for (int tries = 0;; ++tries) {
        auto handle = std::make_unique<Handle>();
        handle->fd = ::open(path.c_str(), tries == 0 ? flags : flags | O_EXCL, 0666);
        struct stat info {};
        if (handle->fd >= 0 && ::fstat(handle->fd, &info) != 0) return system_failure();
        // A file of our own: regular, and no other name for it (a hard link's other name
        // may be anywhere on the volume).
        if (handle->fd >= 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
            // One writer at a time: a second run that reached the same staging file would
            // mix its bytes into this one's (on Windows the open's sharing mode sees to it).
            if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) return system_failure();
            return StagingFile{std::move(handle), static_cast<std::uint64_t>(info.st_size)};
        }
        const int error = handle->fd >= 0 ? ENOTSUP : errno;
        // Anything else in the staging file's place (a symbolic or hard link, a FIFO, a
        // device) goes, and the file is staged afresh; a folder stays and fails.
        if (tries > 0 || (error != ELOOP && error != ENOTSUP) || ::unlink(path.c_str()) != 0) {
            const bool in_the_way = error == ELOOP || error == ENOTSUP;
            return std::unexpected(in_the_way ? file_error(error, FileErrorKind::not_regular)
                                              : file_error(error));
        }
    }
}

std::expected<void, FileError> StagingFile::truncate() {
    if (::ftruncate(handle_->fd, 0) != 0) return system_failure();
    size_ = 0;
    handle_->written_back_to = 0;
    return {};
}

std::expected<void, FileError> StagingFile::append(std::string_view bytes) {
    const int fd = handle_->fd;
    auto written = write_every_byte(fd, bytes, size_);
    if (written) size_ += bytes.size();
    // The disk takes the bytes while the rest arrives, so that the flush before the rename
    // has only the last stretch left to wait for instead of the whole file.
    if (written && size_ - handle_->written_back_to >= write_back_step) {
        ::sync_file_range(fd, static_cast<off_t>(handle_->written_back_to),
                          static_cast<off_t>(size_ - handle_->written_back_to),
                          SYNC_FILE_RANGE_WRITE);
        handle_->written_back_to = size_;
    }
    return written;
}

std::expected<void, FileError> StagingFile::write_at(std::uint64_t offset, std::string_view bytes) {
    auto written = write_every_byte(handle_->fd, bytes, offset);
    if (!written) return written;
    size_ = std::max(size_, offset + bytes.size());
    // Pieces land anywhere: the write-back of the whole file starts every few of them, so
    // that the flush before the rename again has only the last stretch to wait for.
    handle_->placed_since_write_back += bytes.size();
    if (handle_->placed_since_write_back >= write_back_step) {
        ::sync_file_range(handle_->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        handle_->placed_since_write_back = 0;
    }
    return written;
}

std::expected<void, FileError> StagingFile::read_back(
    std::uint64_t length, const std::function<void(std::string_view)>& sink, std::uint64_t from) {
    // Pieces that stay in the cache while they are hashed (see file_io.cpp).
    std::string buffer(std::size_t{1} << 17, '\0');
    std::uint64_t offset = from;
    while (offset < length) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
        const auto n = read_some(handle_->fd, buffer.data(), want, offset);
        if (!n) return system_failure(n.error());
        // The file is shorter than it was: someone else cut it.
        if (*n == 0) return system_failure(EIO);
        sink(std::string_view{buffer.data(), *n});
        offset += *n;
    }
    return {};
}

std::expected<void, FileError> StagingFile::flush_and_close() {
    const int fd = handle_->fd;
    handle_->fd = -1;
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced) return system_failure(sync_error);
    if (!closed) return system_failure();
    return {};
}

std::expected<void, FileError> replace_file(const std::string& staged, const std::string& target) {
    // A staging file is made with the default mode; the file it replaces may have been
    // executable (a game's program, this updater itself).
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::chmod(staged.c_str(), old.st_mode & 07777);
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) return system_failure();
    // The rename itself is made durable with the folder that holds both names.
    const std::string folder = parent_folder(target);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<void, FileError> replace_running_program(const std::string& staged,
                                                       const std::string& target,
                                                       const std::string&) {
    // The running program keeps its old file open by its inode: a rename over its name
    // neither disturbs it nor fails the way writing into it would ("Text file busy").
    return replace_file(staged, target);
}

std::expected<void, FileError> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_failure();
    return {};
}

std::vector<std::string> folder_entry_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name{entry->d_name};
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<std::uint64_t> free_disk_space(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace tarnwick
