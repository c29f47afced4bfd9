#pragma once

#include <sys/stat.h>

#include <optional>

#include "support/file_stamp.hpp"

namespace tarnwick {

// The stamp of what `info` describes; nothing when it is no regular file.
std::optional<FileStamp> stamp_of(const struct stat& info);

}  // namespace tarnwick
