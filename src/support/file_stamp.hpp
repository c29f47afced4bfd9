#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// What the system says of a file without reading it: enough to tell that it is still the
// very file that was hashed. Times are nanoseconds since 1970 in the file system's own
// resolution. The change time moves on every write and every change of the file's
// metadata, also when the modification time is put back by hand (POSIX st_ctime, Windows
// the ChangeTime of FILE_BASIC_INFO); the identity is the device and inode (volume serial
// and file index), so a file put in another's place differs too.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at `path`, links followed; nothing when it cannot be
// reached or is no regular file (a folder, a FIFO, a device).
std::optional<FileStamp> file_stamp(const std::string& path);

// Removes `folder` when it is empty; false when it is not, or cannot be removed.
bool remove_empty_folder(const std::string& folder);

// The time now, in the unit of a stamp's times.
inline std::int64_t stamp_clock_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether a stamp taken at `taken` (stamp_clock_now) can vouch for the file later. A file
// changed within the file system's clock tick before the stamp was taken could change again
// within the same tick and keep every figure: such a stamp is left to settle (the file is
// hashed again next time, as git does with its racily clean entries).
inline bool stamp_settled(const FileStamp& stamp, std::int64_t taken) {
    // Above the coarsest clock tick of the file systems games are installed on (Linux: one
    // jiffy, at most 10 ms; NTFS: the system timer, about 16 ms).
    constexpr std::int64_t tick = 100'000'000;
    return stamp.modified <= taken - tick && stamp.changed <= taken - tick;
}

}  // namespace tarnwick
