#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "bin/manifest/manifest_writer.hpp"
#include "support/file_digest.hpp"
#include "support/folder_walk.hpp"

namespace tarnwick {

// Counters the hashing threads advance, for a progress line.
struct HashProgress {
    std::atomic<std::size_t> files_done{0};
    std::atomic<std::uint64_t> bytes_done{0};
};

struct HashOutcome {
    // The digest and size of every file that could be read, in no particular order.
    std::vector<ListedFile> listed;
    // One line per file that could not be read or changed while it was read: its display
    // path and the system's message or "changed while it was read"; sorted.
    std::vector<std::string> failures;
    // One line per path that held no regular file any more when it was opened (a FIFO or
    // a device put in its place since the walk), which a manifest cannot list; sorted.
    std::vector<std::string> refusals;
};

// How one file is digested: file_digest (see plain_digest), or a stand-in that tests give.
using DigestFile = std::function<std::expected<FileDigest, DigestFailure>(
    const std::string& path, const std::function<void(std::size_t)>& progress)>;

// file_digest with nothing else taken from the read.
std::expected<FileDigest, DigestFailure> plain_digest(
    const std::string& path, const std::function<void(std::size_t)>& progress);

// Hashes the files at these walk paths below `root` on `threads` threads, each reading in
// chunks, so memory stays flat whatever the sizes. While it waits, the calling thread runs
// `tick` every `interval`.
HashOutcome hash_files(const std::string& root, const std::vector<std::string>& paths,
                       unsigned threads, HashProgress& progress, std::chrono::milliseconds interval,
                       const std::function<void()>& tick, const DigestFile& digest = plain_digest);

}  // namespace tarnwick
