#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick {

// Why a file was fetched whole instead of patched.
enum class PatchFallbackKind {
    not_offered,         // no index named, or a file within the staging threshold: no patch tried
    no_local_file,       // neither a local copy nor another local file to take blocks from
    index_refused,       // the index could not be had, was too large or was no index
    no_sample_hit,       // no local file's sample held a block of the new version
    no_block_in_common,  // the scan found no block of the new version
    range_refused,       // a range answer failed or was for other bytes
    local_file,          // a local file could not be read, or the new one not written
    digest,              // the assembled file's digest is not the manifest's
    stopped,             // the run was stopped
    internal,            // an unexpected exception
};

struct PatchFallback {
    PatchFallbackKind kind = PatchFallbackKind::internal;
    std::string detail;  // the cause's own text, when there is one
};

// A file patched in place: the bytes its index and ranges took.
struct Patched {
    std::uint64_t fetched = 0;
};

using PatchOutcome = std::expected<Patched, PatchFallback>;

// Why a file came whole, as the patch log says it: "the block index was refused (status
// 404)".
std::string fallback_text(const PatchFallback& fallback);

// The patch log's line for a file of `size` bytes (ending in "\n"): "data/x.pak: patched,
// 1.2 MiB of 1.0 GiB fetched", or "data/x.pak: whole download: " and fallback_text. Nothing
// (empty) for a file no patch was offered for.
std::string patch_log_line(const std::string& path, std::uint64_t size,
                           const PatchOutcome& outcome);

// The lines of TARNWICK_PATCH_LOG, gathered from the files' tasks as they end (any thread)
// and written once the download step is over, below the board's last drawing.
class PatchLog {
  public:
    void add(std::string line);
    // Every line so far, in the order they came; the log is empty afterwards.
    std::vector<std::string> take();

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tarnwick
