#include "support/folder_lock.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"
#include "support/os_error.hpp"

namespace tarnwick {

struct FolderLock::Handle {
    tarnwick::Handle file;
};

FolderLock::FolderLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

std::expected<FolderLock, FolderLockFailure> FolderLock::take(const std::string& folder) {
    const auto failure = [](DWORD code) {
        return std::unexpected(FolderLockFailure{false, os_error_text(static_cast<int>(code))});
    };
    const std::string path = (folder.empty() ? std::string{"."} : folder) + "\\" + folder_lock_name;
    // Shared for everything, so that a second run opens the file and meets the lock itself
    // rather than a sharing violation. A link or junction planted at the name is opened as
    // itself, never followed, and refused below.
    tarnwick::Handle file{
        CreateFileW(file_api_path(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (!file) return failure(GetLastError());
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return failure(ERROR_NOT_SUPPORTED);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) return failure(GetLastError());
    if (information.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) {
        return failure(ERROR_NOT_SUPPORTED);
    }
    // One byte, which may lie past the end of the empty file; a lock of another handle on it,
    // in this process or another, refuses this one.
    OVERLAPPED at_start{};
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at_start)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ||
            error == ERROR_IO_PENDING) {
            return std::unexpected(FolderLockFailure{true, {}});
        }
        return failure(error);
    }
    // Closing the handle, or the end of the process, releases the lock.
    return FolderLock{std::make_unique<Handle>(Handle{std::move(file)})};
}

}  // namespace tarnwick
