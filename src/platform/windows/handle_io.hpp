#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Reads and writes on a handle, in pieces a DWORD can count, so that no caller writes that
// loop again.

// Up to `size` bytes into `buffer`, from the current position or from `offset`: how many
// arrived (0 at the end of the file), or the system's error code.
std::expected<std::size_t, DWORD> read_some(HANDLE handle, char* buffer, std::size_t size,
                                            std::optional<std::uint64_t> offset = std::nullopt);

// Every byte of `bytes`, at the current position or from `offset`, in calls of at most
// `piece` bytes, repeating partial writes. Fails with the system's message, or "write zero"
// for a call that took nothing.
std::expected<void, std::string> write_every_byte(
    HANDLE handle, std::string_view bytes, std::optional<std::uint64_t> offset = std::nullopt,
    std::size_t piece = std::size_t{1} << 30);

}  // namespace tarnwick
