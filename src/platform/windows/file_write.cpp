#include "support/file_write.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/windows/console.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/handle_io.hpp"
#include "platform/windows/wide.hpp"
#include "support/partial_names.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

constexpr std::size_t write_piece = 1 << 20;

std::unexpected<FileError> failure(DWORD code) {
    return std::unexpected(file_error(static_cast<int>(code)));
}
std::unexpected<FileError> last_failure() { return failure(GetLastError()); }

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates one folder: true when it exists afterwards. A drive root or a network share
// cannot be created but is fine when it is there.
bool make_folder(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return true;
    if (error != ERROR_PATH_NOT_FOUND && is_folder(path)) return true;
    SetLastError(error);
    return false;
}

HANDLE open_for_writing(const std::wstring& path) {
    // Others may read the file meanwhile, as they could on any other system.
    return CreateFileW(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::expected<void, FileError> create_folders(const std::string& folder) {
    if (folder.empty() || folder == "." || folder == "/" || folder == "\\") return {};
    const std::wstring path = file_api_path(folder);
    // The deepest folder first: often it is the only one missing.
    if (make_folder(path)) return {};
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return last_failure();
    const std::string parent = parent_folder(folder);
    if (parent == folder) return last_failure();
    // A folder above is missing: create it first, then this one.
    if (auto made = create_folders(parent); !made) return made;
    if (make_folder(path)) return {};
    return last_failure();
}

std::expected<void, FileError> write_file_creating_folders(const std::string& path,
                                                           std::string_view bytes) {
    const std::wstring target = file_api_path(path);
    // Usually the folders are there already and the file's creation settles it in one call.
    Handle file{open_for_writing(target)};
    if (!file && GetLastError() == ERROR_PATH_NOT_FOUND) {
        if (auto made = create_folders(parent_folder(path)); !made) return made;
        file = Handle{open_for_writing(target)};
    }
    if (!file) return std::unexpected(open_failure(GetLastError(), path));
    // A device or pipe at the path is no place for the file; writing to it could block.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(file_error(ERROR_NOT_SUPPORTED, FileErrorKind::not_regular));
    }

    auto written = write_every_byte(file.get(), bytes, std::nullopt, write_piece);
    // The file is closed whatever happened; a write error is the one reported.
    const bool closed = file.close();
    const DWORD close_error = GetLastError();
    if (!written) return written;
    if (!closed) return failure(close_error);
    return {};
}

std::expected<void, FileError> replace_file_whole(const std::string& path, std::string_view bytes) {
    const std::string temporary = partial_path(path, std::to_string(GetCurrentProcessId()));
    const std::wstring name = file_api_path(temporary);
    Handle file{CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return last_failure();
    auto written = write_every_byte(file.get(), bytes);
    // On the disk before the rename, so that a crash cannot leave an empty file in its place.
    if (written && !FlushFileBuffers(file.get())) written = last_failure();
    if (!file.close() && written) written = last_failure();
    if (written) written = replace_file(temporary, path);
    if (!written) DeleteFileW(name.c_str());
    return written;
}

std::expected<void, FileError> write_standard_output(std::string_view bytes) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return failure(ERROR_INVALID_HANDLE);
    }
    if (is_console(out)) {
        if (!write_console(out, bytes)) return last_failure();
        return {};
    }
    return write_every_byte(out, bytes);
}

}  // namespace tarnwick
