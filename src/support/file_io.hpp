#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

// Reads a regular file front to back, handing each chunk to `sink`. Returns false when the
// file cannot be opened or read (missing, access denied) or is no regular file (a folder,
// a FIFO, a device), without waiting on it.
bool read_file_chunks(const std::string& path, const std::function<void(std::string_view)>& sink);

// Whether `path` names an existing folder.
bool folder_exists(const std::string& path);

}  // namespace tarnwick
