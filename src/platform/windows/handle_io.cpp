/*
 * Wraps ReadFile and WriteFile so that sizes fit a DWORD and system errors come back as values.
 * With an offset, both pass an OVERLAPPED made by at_offset; without one they pass null and the
 * handle's own position counts.
 */
#include "platform/windows/handle_io.hpp"

#include <algorithm>

#include "support/file_io.hpp"
#include "support/file_write.hpp"

namespace tarnwick {

namespace {

// At most what one call can count.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

// Splits the offset into two 32-bit halves: 5368709120 (5 GiB) gives OffsetHigh 1 and Offset
// 1073741824.
OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

}  // namespace

// May return less than `size`, which is also cut to 1 GiB, so a caller wanting more must call
// again.
std::expected<std::size_t, DWORD> read_some(HANDLE handle, char* buffer, std::size_t size,
                                            std::optional<std::uint64_t> offset) {
    OVERLAPPED position = at_offset(offset.value_or(0));
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, largest_piece)), &n,
                    offset ? &position : nullptr)) {
        const DWORD error = ::GetLastError();
        // A read with an offset at or past the end fails with this instead of reading 0.
        if (error == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(error);
    }
    return n;
}

FileError open_failure(DWORD code, const std::string& path) {
    FileError error = file_error(static_cast<int>(code));
    // The folder is looked up only after access was denied; the system's code is kept either way.
    if (code == ERROR_ACCESS_DENIED && folder_exists(path)) error.kind = FileErrorKind::not_regular;
    return error;
}

std::expected<void, FileError> write_every_byte(HANDLE handle, std::string_view bytes,
                                                std::optional<std::uint64_t> offset,
                                                std::size_t piece) {
    // Keeps the cast to DWORD below from losing bits.
    piece = std::min(piece, largest_piece);
    return write_all(bytes, [&](std::string_view rest) -> std::expected<std::size_t, FileError> {
        OVERLAPPED position = at_offset(offset.value_or(0));
        DWORD n = 0;
        if (!::WriteFile(handle, rest.data(), static_cast<DWORD>(std::min(rest.size(), piece)), &n,
                         offset ? &position : nullptr)) {
            return std::unexpected(file_error(static_cast<int>(::GetLastError())));
        }
        // Moves by what was taken, not what was asked: 40 bytes written at 100 put the next call
        // at 140.
        if (offset) *offset += n;
        return static_cast<std::size_t>(n);
    });
}

}  // namespace tarnwick
