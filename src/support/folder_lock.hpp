#pragma once

#include <expected>
#include <memory>
#include <string>

namespace tarnwick {

// The file a run locks in its installation folder. It stays there after the run: a run that
// removed it could leave the next two runs holding locks on two different files of one name.
inline constexpr const char* folder_lock_name = ".tarnwick-lock";

// Why the lock was not taken.
struct FolderLockFailure {
    bool held = false;  // another run (or another lock of this process) holds it
    std::string text;   // otherwise: the system's message, " (os error N)"
};

// One run's exclusive claim on its installation folder, held until it is destroyed. The
// system drops it when the process ends, however it ends, so a killed run never leaves the
// folder locked (flock on POSIX, LockFileEx on Windows).
class FolderLock {
  public:
    // Takes the lock on `folder`'s lock file without waiting, creating the file when it is
    // missing. Fails with `held` when anyone holds it, an earlier lock of this same process
    // included; with the system's message when the file cannot be opened or locked, or is
    // no regular file (a symbolic link planted in its place is never followed).
    static std::expected<FolderLock, FolderLockFailure> take(const std::string& folder);

    FolderLock(FolderLock&&) noexcept;
    FolderLock& operator=(FolderLock&&) noexcept;
    ~FolderLock();

    struct Handle;

  private:
    explicit FolderLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace tarnwick
