/*
 * Builds stamps of regular files from size, modification and change times, device and inode, and
 * removes folders that are empty.
 */
#include "support/file_stamp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_stamp.hpp"

namespace tarnwick {

namespace {

std::int64_t nanoseconds(const timespec& time) {
    // Widened first so that the product is computed in 64 bits: 2 s and 5 ns give 2'000'000'005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> stamp_of(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim), static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat info {};
    // stat follows links, so the stamp is the target's.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stamp_of(info);
}

bool remove_empty_folder(const std::string& folder) { return ::rmdir(folder.c_str()) == 0; }

}  // namespace tarnwick
