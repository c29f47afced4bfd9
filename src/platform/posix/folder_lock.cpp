#include "support/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/os_error.hpp"

namespace tarnwick {

struct FolderLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

std::expected<FolderLock, FolderLockFailure> FolderLock::take(const std::string& folder) {
    const auto failure = [](int code) {
        return std::unexpected(FolderLockFailure{false, os_error_text(code)});
    };
    const std::string path = (folder.empty() ? std::string{"."} : folder) + "/" + folder_lock_name;
    // Read access is all flock needs, and it lets a lock file made by another user serve.
    // A link planted at the name is refused, not followed; a FIFO never blocks the open.
    auto handle = std::make_unique<Handle>();
    handle->fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (handle->fd < 0) return failure(errno);
    struct stat info {};
    if (::fstat(handle->fd, &info) != 0) return failure(errno);
    if (!S_ISREG(info.st_mode)) return failure(ENOTSUP);
    // The lock belongs to this open file alone: a second open of the name, in this process
    // or another, is refused until this one is closed.
    while (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(FolderLockFailure{true, {}});
        return failure(errno);
    }
    return FolderLock{std::move(handle)};
}

}  // namespace tarnwick
