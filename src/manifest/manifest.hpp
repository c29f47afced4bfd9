#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick {

struct FileEntry {
    std::string hash;  // the expected digest text, stored unchanged
};

struct Manifest {
    std::unordered_map<std::string, FileEntry> files;  // manifest path -> entry
};

// Reads the manifest text in one pass, without building a document tree. Fails with the
// reader's message followed by " at line L column C".
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

}  // namespace tarnwick
