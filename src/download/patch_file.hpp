#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "download/patch_outcome.hpp"
#include "download/update_file.hpp"
#include "support/http_client.hpp"

namespace tarnwick {

// How many range requests of one file may be in flight at once, and how long each may be:
// enough to keep a connection busy, while the bodies held at once stay near 16 MiB.
inline constexpr std::size_t ranges_in_flight = 4;
inline constexpr std::uint64_t longest_range = std::uint64_t{4} << 20;

// The scan threads that the scans of local copies may hold at once, all files together: the
// blocking pool's threads less two, which stay for the writes of the other downloads, and no
// more than one scan could use; at least one.
std::size_t scan_thread_budget(std::size_t blocking_threads, std::size_t most_per_scan);

// A scan's share of the budget, taken in one step so that scans that start together never
// hold more than the budget between them, and given back when the lease ends. Every scan
// gets at least one thread, even when the others hold the whole budget.
class ScanLease {
  public:
    ScanLease(std::atomic<std::size_t>& leased, std::size_t wanted, std::size_t budget);
    ~ScanLease() { leased_ -= threads_; }
    ScanLease(const ScanLease&) = delete;
    ScanLease& operator=(const ScanLease&) = delete;
    std::size_t threads() const { return threads_; }

  private:
    std::atomic<std::size_t>& leased_;
    std::size_t threads_ = 1;
};

// Brings a large out-of-date file up to date from what its local copy and other local files
// (`settings.patch_sources`, see choose_sources) already hold: fetches the block index its
// manifest entry names, finds the new version's blocks anywhere in those files, assembles
// the new version beside the target from those blocks and from ranges of the file fetched
// for the rest, and replaces the target once the whole file's digest matches, as a staged
// file does. What it fetched when the file is in place. Why not otherwise: this road does
// not apply (no index named, a file within the staging threshold, neither a local copy nor
// another source, no sample holding a block), or something on it failed (the index, a range
// answer, the digest, the disk); whatever it made is then removed and the target is
// untouched, so that the caller fetches the whole file as it would have.
asio::awaitable<PatchOutcome> patch_file(const FileJob& job, HttpClient& client,
                                         const DownloadSettings& settings);

}  // namespace tarnwick
