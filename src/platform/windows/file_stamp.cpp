#include "support/file_stamp.hpp"

#include "platform/windows/file_stamp.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"

namespace tarnwick {

namespace {

// FILETIME ticks (100 ns since 1601) as nanoseconds since 1970.
std::int64_t nanoseconds(LARGE_INTEGER ticks) {
    constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
    return (ticks.QuadPart - ticks_1601_to_1970) * 100;
}

}  // namespace

std::optional<FileStamp> stamp_of(HANDLE file) {
    // The attributes tell a folder or a device; GetFileType would too, but under Wine it
    // reads from the file, and a stamp is there so that nothing is read.
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        return std::nullopt;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return std::nullopt;
    }
    return FileStamp{
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        nanoseconds(times.LastWriteTime), nanoseconds(times.ChangeTime),
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    // Attributes only: neither readers nor writers of the file are shut out meanwhile.
    const Handle file{CreateFileW(file_api_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (!file) return std::nullopt;
    return stamp_of(file.get());
}

bool remove_empty_folder(const std::string& folder) {
    return RemoveDirectoryW(file_api_path(folder).c_str()) != 0;
}

}  // namespace tarnwick
