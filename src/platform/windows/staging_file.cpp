// Staging files on Windows. Writes and reads name their offset, so reading the kept part back
// never moves where the next block lands; the file is shared for reading and deletion only,
// so no second writer (another task, another run) can interleave with this one.
#include "support/staging_file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/windows/handle.hpp"
#include "platform/windows/handle_io.hpp"
#include "platform/windows/wide.hpp"
#include "support/file_write.hpp"

namespace tarnwick {

namespace {

constexpr std::size_t io_piece = std::size_t{1} << 20;

std::unexpected<FileError> failure(DWORD code) {
    return std::unexpected(file_error(static_cast<int>(code)));
}
std::unexpected<FileError> last_failure() { return failure(GetLastError()); }
// Something other than a file of our own stands at the staging file's name.
std::unexpected<FileError> in_the_way(DWORD code) {
    return std::unexpected(file_error(static_cast<int>(code), FileErrorKind::not_regular));
}

std::optional<std::uint64_t> file_size(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// The folder as the file functions take it, ending in one separator.
std::wstring folder_prefix(const std::string& folder) {
    if (folder.empty()) return L".\\";
    std::wstring path = file_api_path(folder);
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path;
}

}  // namespace

struct StagingFile::Handle {
    tarnwick::Handle file;
};

StagingFile::StagingFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}
StagingFile::StagingFile(StagingFile&&) noexcept = default;
StagingFile& StagingFile::operator=(StagingFile&&) noexcept = default;
StagingFile::~StagingFile() = default;

std::expected<StagingFile, FileError> StagingFile::open(const std::string& path) {
    // Without backup semantics a folder cannot be opened; a pipe or device opens but is
    // refused below before anything is read from or written to it. A reparse point (a
    // symbolic link, a junction) is opened itself, never followed: what it leads to is not
    // ours to write.
    const std::wstring name = file_api_path(path);
    for (int tries = 0;; ++tries) {
        tarnwick::Handle file{CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, tries == 0 ? OPEN_ALWAYS : CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
        if (!file) return std::unexpected(open_failure(GetLastError(), path));
        if (GetFileType(file.get()) != FILE_TYPE_DISK) return in_the_way(ERROR_NOT_SUPPORTED);
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(file.get(), &information)) return last_failure();
        if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
            return in_the_way(ERROR_ACCESS_DENIED);
        }
        // A file of our own: no reparse point, and no other name for it (a hard link's other
        // name may be anywhere on the volume). Anything else goes, and the file is staged
        // afresh.
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
            information.nNumberOfLinks == 1) {
            const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                       information.nFileSizeLow;
            return StagingFile{std::make_unique<Handle>(Handle{std::move(file)}), size};
        }
        FILE_DISPOSITION_INFO dispose{TRUE};
        if (tries > 0 || !SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose,
                                                     sizeof dispose)) {
            return in_the_way(ERROR_ACCESS_DENIED);
        }
    }
}

std::expected<void, FileError> StagingFile::truncate() {
    if (!handle_) return failure(ERROR_INVALID_HANDLE);
    const HANDLE file = handle_->file.get();
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        const DWORD error = GetLastError();
        if (auto size = file_size(file)) size_ = *size;
        return failure(error);
    }
    size_ = 0;
    return {};
}

std::expected<void, FileError> StagingFile::append(std::string_view bytes) {
    return write_at(size_, bytes);
}

std::expected<void, FileError> StagingFile::write_at(std::uint64_t offset, std::string_view bytes) {
    if (!handle_) return failure(ERROR_INVALID_HANDLE);
    const HANDLE file = handle_->file.get();
    auto written = write_every_byte(file, bytes, offset, io_piece);
    if (written) {
        size_ = std::max(size_, offset + bytes.size());
    } else if (auto size = file_size(file)) {
        // A failed write (a full disk) may still have taken part of its bytes: the size stays
        // what the file holds, so the next append lands at its true end.
        size_ = *size;
    }
    return written;
}

std::expected<void, FileError> StagingFile::read_back(
    std::uint64_t length, const std::function<void(std::string_view)>& sink, std::uint64_t from) {
    if (!handle_) return failure(ERROR_INVALID_HANDLE);
    if (length <= from) return {};
    const HANDLE file = handle_->file.get();
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length - from, io_piece)),
                       '\0');
    std::uint64_t offset = from;
    while (offset < length) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, buffer.size()));
        const auto n = read_some(file, buffer.data(), piece, offset);
        if (!n) return failure(n.error());
        // Fewer bytes than asked for are on disk: the file was cut short behind our back.
        if (*n == 0) return failure(ERROR_HANDLE_EOF);
        sink(std::string_view{buffer.data(), *n});
        offset += *n;
    }
    return {};
}

std::expected<void, FileError> StagingFile::flush_and_close() {
    if (!handle_) return failure(ERROR_INVALID_HANDLE);
    const auto handle = std::move(handle_);
    if (!FlushFileBuffers(handle->file.get())) {
        const DWORD error = GetLastError();
        handle->file.close();
        return failure(error);
    }
    if (!handle->file.close()) return last_failure();
    return {};
}

std::expected<void, FileError> replace_file(const std::string& staged, const std::string& target) {
    if (!MoveFileExW(file_api_path(staged).c_str(), file_api_path(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_failure();
    }
    return {};
}

std::expected<void, FileError> replace_running_program(const std::string& staged,
                                                       const std::string& target,
                                                       const std::string& aside) {
    // A running .exe may be renamed but neither replaced nor written: it steps aside first,
    // its name free for the new one.
    const std::wstring target_path = file_api_path(target);
    const std::wstring aside_path = file_api_path(aside);
    if (!MoveFileExW(target_path.c_str(), aside_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return last_failure();
    }
    // Hidden, so that a player does not take it for a program of the game until a later
    // run removes it.
    const DWORD attributes = GetFileAttributesW(aside_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(aside_path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    if (!MoveFileExW(file_api_path(staged).c_str(), target_path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        // The old program goes back to its name: the folder keeps a program that runs.
        if (MoveFileExW(aside_path.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH) &&
            attributes != INVALID_FILE_ATTRIBUTES) {
            SetFileAttributesW(target_path.c_str(), attributes);
        }
        return failure(error);
    }
    return {};
}

std::expected<void, FileError> remove_file(const std::string& path) {
    if (DeleteFileW(file_api_path(path).c_str())) return {};
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return failure(error);
}

std::vector<std::string> folder_entry_names(const std::string& folder) {
    std::vector<std::string> names;
    const std::wstring pattern = folder_prefix(folder) + L"*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring_view name{data.cFileName};
        if (name == L"." || name == L"..") continue;
        names.push_back(narrow(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::optional<std::uint64_t> free_disk_space(const std::string& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder_prefix(folder).c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace tarnwick
