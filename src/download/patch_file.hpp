#pragma once

#include <asio.hpp>
#include <cstddef>
#include <cstdint>

#include "download/update_file.hpp"
#include "support/http_client.hpp"

namespace tarnwick {

// How many range requests of one file may be in flight at once, and how long each may be:
// enough to keep a connection busy, while the bodies held at once stay near 16 MiB.
inline constexpr std::size_t ranges_in_flight = 4;
inline constexpr std::uint64_t longest_range = std::uint64_t{4} << 20;

// Brings a large out-of-date file up to date from what its local copy already holds: fetches
// the block index its manifest entry names, finds the new version's blocks anywhere in the
// local copy, assembles the new version beside it from those blocks and from ranges of the
// file fetched for the rest, and replaces the target once the whole file's digest matches,
// as a staged file does. True when the file is in place. False when this road does not
// apply (no index named, no local copy, a file within the staging threshold) or anything on
// it failed (the index, a range answer, the digest, the disk): whatever it made is removed
// and the target is untouched, so that the caller fetches the whole file as it would have.
asio::awaitable<bool> patch_file(const FileJob& job, HttpClient& client,
                                 const DownloadSettings& settings);

}  // namespace tarnwick
