#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_error.hpp"

namespace tarnwick {

// Reads and writes on a handle, in pieces a DWORD can count, so that no caller writes that
// loop again.

// Up to `size` bytes into `buffer`, from the current position or from `offset`: how many
// arrived (0 at the end of the file), or the system's error code.
std::expected<std::size_t, DWORD> read_some(HANDLE handle, char* buffer, std::size_t size,
                                            std::optional<std::uint64_t> offset = std::nullopt);

// The failure of an open of `path` for writing with the system's error `code`. A folder at
// the path is refused as a locked file is (access denied): its kind says what it is.
FileError open_failure(DWORD code, const std::string& path);

// Every byte of `bytes`, at the current position or from `offset`, in calls of at most
// `piece` bytes, repeating partial writes. Fails with the system's error, or "write zero"
// for a call that took nothing.
std::expected<void, FileError> write_every_byte(HANDLE handle, std::string_view bytes,
                                                std::optional<std::uint64_t> offset = std::nullopt,
                                                std::size_t piece = std::size_t{1} << 30);

}  // namespace tarnwick
