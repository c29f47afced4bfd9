/*
 * Wraps the system's read and write so that a call interrupted by a signal is repeated, using the
 * positioned variants when an offset is given and the descriptor's own position otherwise. A read
 * may deliver less than was asked for; for writes, write_all calls the lambda with the bytes that
 * remain.
 */
#include "platform/posix/fd_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/file_write.hpp"

namespace tarnwick {

std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size,
                                          std::optional<std::uint64_t> offset) {
    for (;;) {
        const ssize_t n = offset ? ::pread(fd, buffer, size, static_cast<off_t>(*offset))
                                 : ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<void, FileError> write_every_byte(int fd, std::string_view bytes,
                                                std::optional<std::uint64_t> offset,
                                                std::size_t piece) {
    return write_all(bytes, [&](std::string_view rest) -> std::expected<std::size_t, FileError> {
        const std::size_t size = std::min(rest.size(), piece);
        for (;;) {
            const ssize_t n = offset ? ::pwrite(fd, rest.data(), size, static_cast<off_t>(*offset))
                                     : ::write(fd, rest.data(), size);
            if (n >= 0) {
                // The offset moves on with each partial write: 100 bytes taken at 4096 make the
                // next call start at 4196.
                if (offset) *offset += static_cast<std::uint64_t>(n);
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) return std::unexpected(file_error(errno));
        }
    });
}

}  // namespace tarnwick
