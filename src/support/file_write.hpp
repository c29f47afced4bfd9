#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "support/file_error.hpp"

namespace tarnwick {

// File-system writes of the download step. Failures carry the system's error, or "write
// zero" (see FileError).

// Creates `folder` and every missing folder above it; folders that exist are fine.
std::expected<void, FileError> create_folders(const std::string& folder);

// Creates the file, or truncates an existing one, writes every byte of `bytes` and closes
// it; the folders above it that are missing are created first (see create_folders). A
// failure is the first step's that failed; one after the file was opened leaves what was
// written so far. Something other than a regular file at the path (a FIFO, a device) fails,
// never blocking on it.
std::expected<void, FileError> write_file_creating_folders(const std::string& path,
                                                           std::string_view bytes);

// The folder part of a joined local path ("./data/x.pak" -> "./data", "./x.pak" -> ".").
std::string parent_folder(std::string_view local_path);
// The same as a view into `local_path` (or of the static "."), for lookups in hot loops.
std::string_view parent_folder_view(std::string_view local_path);

// Writes `bytes` to a new file in the folder of `path` (named by partial_path), puts it on
// the disk and renames it over `path` with replace_file (the folder's entry made durable
// too), so that readers, and the disk after a crash, hold the old file or the whole new
// one, never a part. Leaves nothing behind on failure.
std::expected<void, FileError> replace_file_whole(const std::string& path, std::string_view bytes);

// Writes `bytes` to standard output whole (as Unicode text on a Windows console); fails with
// the system's error, a closed pipe's included, so that a manifest that did not arrive is
// never reported as written.
std::expected<void, FileError> write_standard_output(std::string_view bytes);

// How many bytes one call accepted, or its failure.
using WriteSome = std::function<std::expected<std::size_t, FileError>(std::string_view)>;

// Hands `bytes` to `write_some` until every byte is taken, repeating partial writes; a
// call that accepts nothing fails with "write zero".
std::expected<void, FileError> write_all(std::string_view bytes, const WriteSome& write_some);

}  // namespace tarnwick
