#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_error.hpp"

namespace tarnwick {

// Reads and writes on a file descriptor, each call repeated when a signal interrupted it
// before it moved a byte, so that no caller writes that loop again.

// Up to `size` bytes into `buffer`, from the current position or from `offset`: how many
// arrived (0 at the end of the file), or the errno of the failure.
std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size,
                                          std::optional<std::uint64_t> offset = std::nullopt);

// Every byte of `bytes`, at the current position or from `offset`, handed to the system in
// calls of at most `piece` bytes and repeating partial writes. Fails with the system's
// error, or "write zero" for a call that took nothing.
std::expected<void, FileError> write_every_byte(
    int fd, std::string_view bytes, std::optional<std::uint64_t> offset = std::nullopt,
    std::size_t piece = std::numeric_limits<std::size_t>::max());

}  // namespace tarnwick
