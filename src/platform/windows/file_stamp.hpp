#pragma once

#include <windows.h>

#include <optional>

#include "support/file_stamp.hpp"

namespace tarnwick {

// The stamp of the file open as `file`; nothing when it is a folder or a device, or the
// system does not say.
std::optional<FileStamp> stamp_of(HANDLE file);

}  // namespace tarnwick
