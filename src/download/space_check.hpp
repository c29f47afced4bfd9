#pragma once

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "manifest/local_files.hpp"
#include "support/run_error.hpp"

namespace tarnwick {

// What one out-of-date file will put on the disk before its old version goes.
struct PlannedFile {
    std::optional<std::uint64_t> size;  // the manifest's "size"; without one, nothing is known
    std::uint64_t kept = 0;             // bytes a staging file of this version already holds
    bool patched = false;  // may be assembled beside its local copy, which needs the whole size
};

// The bytes the download step will write: each listed size, less what a staging file already
// holds of it (an assembly starts from nothing); files without a size add nothing.
std::uint64_t bytes_to_write(const std::vector<PlannedFile>& files);

// A size as the player reads it: whole MiB below 1 GiB, GiB with one decimal from there on,
// rounded up (`round_up`) or down.
std::string size_text(std::uint64_t bytes, bool round_up);

// The refusal when `needed` bytes and the `reserve` do not fit in the `free` bytes: one line
// naming what is needed, what is free and what to free up; nothing when they fit (and always
// when nothing is needed).
std::optional<std::string> space_shortage(std::uint64_t needed, std::uint64_t free,
                                          std::uint64_t reserve);

// Before the first file is asked for: adds up what the out-of-date files will write (looking,
// on the blocking pool, at the staging files earlier runs kept for them) against the free
// space of the installation folder's volume less `disk_reserve`. Fails with the refusal's
// message when it does not fit; a system that does not tell its free space is no failure.
// Files above `staging_threshold` are staged, and may have kept bytes.
asio::awaitable<std::expected<void, RunError>> check_free_space(
    const std::vector<OutOfDateFile>& out_of_date, const std::string& install_dir,
    std::uint64_t staging_threshold);

}  // namespace tarnwick
