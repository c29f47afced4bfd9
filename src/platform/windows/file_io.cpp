#include "support/file_io.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/windows/file_stamp.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/handle_io.hpp"
#include "platform/windows/wide.hpp"

namespace tarnwick {

namespace {

constexpr DWORD chunk_size = 1 << 20;

}  // namespace

struct FileReader::Handle {
    tarnwick::Handle file;
};

FileReader::FileReader(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

std::expected<FileReader, FileError> FileReader::open(const std::string& path,
                                                      OtherWriters others) {
    const auto failure = [] {
        return std::unexpected(file_error(static_cast<int>(GetLastError())));
    };
    // Without backup semantics a folder cannot be opened, so a folder fails here as it should.
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
    if (others == OtherWriters::allowed) sharing |= FILE_SHARE_WRITE;
    auto handle = std::make_unique<Handle>();
    handle->file =
        tarnwick::Handle{CreateFileW(file_api_path(path).c_str(), GENERIC_READ, sharing, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!handle->file) return failure();
    // Only files on disk are read: a device ("CON") or a pipe could block the read for ever.
    if (const DWORD type = GetFileType(handle->file.get()); type != FILE_TYPE_DISK) {
        return std::unexpected(
            FileError{FileErrorKind::not_regular, type == FILE_TYPE_PIPE ? "a pipe" : "a device"});
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle->file.get(), &size)) return failure();
    return FileReader{std::move(handle), static_cast<std::uint64_t>(size.QuadPart)};
}

std::expected<void, FileError> FileReader::read(
    std::uint64_t offset, std::uint64_t length,
    const std::function<void(std::string_view)>& sink) const {
    // One buffer per thread of the blocking pool, reused from file to file.
    thread_local std::unique_ptr<char[]> buffer{new char[chunk_size]};
    while (length > 0) {
        // The offset goes with each read, so threads reading at once do not share a file
        // position.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk_size));
        const auto n = read_some(handle_->file.get(), buffer.get(), want, offset);
        if (!n) return std::unexpected(file_error(static_cast<int>(n.error())));
        if (*n == 0) return {};
        offset += *n;
        length -= *n;
        sink(std::string_view{buffer.get(), *n});
    }
    return {};
}

std::optional<FileStamp> FileReader::stamp() const { return stamp_of(handle_->file.get()); }

bool folder_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(file_api_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace tarnwick
