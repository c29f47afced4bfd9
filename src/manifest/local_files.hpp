#pragma once

#include <asio.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"
#include "support/run_error.hpp"

namespace tarnwick {

// A file that needs downloading: its manifest path as written and its manifest record.
struct OutOfDateFile {
    std::string path;
    FileEntry entry;
};

// Whether a manifest path would lead outside the installation folder: a drive letter, a
// root, or a ".." component (both separators count).
bool leads_outside(std::string_view path);

// Reads and digests every listed local file, in sorted path order, and returns those that
// are missing, unreadable or different (`manifest` must outlive the wait). Fails only for a path that leads outside the
// installation folder, before any file is read.
asio::awaitable<std::expected<std::vector<OutOfDateFile>, RunError>> compare_local_files(
    const Manifest& manifest, std::string install_dir, bool dry_run);

}  // namespace tarnwick
