#include "support/file_io.hpp"

#include <windows.h>

#include <memory>

#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"

namespace tarnwick {

namespace {

constexpr DWORD chunk_size = 1 << 20;

}  // namespace

bool read_file_chunks(const std::string& path, const std::function<void(std::string_view)>& sink) {
    // Without backup semantics a folder cannot be opened, so a folder fails here as it should.
    const Handle file{CreateFileW(file_api_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!file) return false;
    // Only files on disk are digested: a device ("CON") or a pipe could block the read for
    // ever, and is out of date anyway.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return false;

    // One buffer per thread of the blocking pool, reused from file to file.
    thread_local std::unique_ptr<char[]> buffer{new char[chunk_size]};
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer.get(), chunk_size, &n, nullptr)) return false;
        if (n == 0) return true;
        sink(std::string_view{buffer.get(), n});
    }
}

bool folder_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(file_api_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace tarnwick
