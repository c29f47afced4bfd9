#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/folder_walk.hpp"

namespace tarnwick {

// What a walk of a release folder means for its manifest.
struct ReleaseCheck {
    // The files to list, in the walk's order.
    std::vector<std::string> files;
    // Folders without any entry: a manifest cannot name them.
    std::vector<std::string> empty_folders;
    // FIFOs, sockets and devices: a manifest cannot list them either.
    std::vector<std::string> special_files;
    // One line per problem that would break players' installations, each beginning with the
    // offending path (or paths) as display text; sorted.
    std::vector<std::string> refusals;
};

// Sorts the walk's findings into files, empty folders, special files and refusals: names
// that are not UTF-8, names Windows cannot hold (a bad folder is named once, not for every
// file below it), paths that are equal when case is ignored, links leading outside or
// nowhere, and entries that could not be read.
ReleaseCheck check_release(const std::vector<WalkEntry>& entries);

}  // namespace tarnwick
