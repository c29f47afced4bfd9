#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// What a walk of a release folder found at one path.
enum class WalkKind {
    file,          // a regular file, or a link inside the folder that leads to one
    empty_folder,  // a folder without any entry
    link_outside,  // a symbolic link (or junction) whose target lies outside the folder
    link_broken,   // a symbolic link whose target does not exist
    link_loop,     // a link to a folder that holds the link itself
    unreadable,    // an entry the system would not show (detail: the system's message)
    special,       // a FIFO, a socket or a device (or a link inside the folder to one)
};

struct WalkEntry {
    // Relative to the walked folder, names joined with "/": the system's bytes on POSIX,
    // UTF-8 on Windows (unpaired surrogates kept, WTF-8 style, so such names fail the UTF-8
    // check like any other undecodable name).
    std::string path;
    WalkKind kind = WalkKind::file;
    std::string detail;
};

// Every file, empty folder and special file below `root`, in no particular order. Links
// that lead to a place inside the folder are followed (their files are listed under the
// link's name). Fails, with the system's message, only when `root` itself cannot be read as
// a folder.
std::expected<std::vector<WalkEntry>, std::string> walk_folder(const std::string& root);

// The system's path of a walk path below `root`, to open the file.
std::string walk_entry_path(const std::string& root, std::string_view path);

// Identifies a file independently of the path used to reach it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path`, links followed; nothing when it cannot be reached.
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace tarnwick
