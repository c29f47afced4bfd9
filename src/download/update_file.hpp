#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "download/host_health.hpp"
#include "download/patch_outcome.hpp"
#include "download/patch_sources.hpp"
#include "download/progress_board.hpp"
#include "support/http_client.hpp"
#include "support/retry_policy.hpp"
#include "support/runtime.hpp"
#include "support/settings.hpp"

namespace tarnwick {

// Everything one file's task owns; the scheduling loop moves it into the task.
struct FileJob {
    std::string url;                    // file_url of the base URL and the manifest path
    std::string local_path;             // the installation folder joined with the manifest path
    std::string expected_hash;          // the manifest's digest text, unchanged
    std::optional<std::uint64_t> size;  // the manifest's "size", when it lists one
    // The URL of the file's block index, when its entry names one.
    std::optional<std::string> blocks_url;
    std::string path;                   // the manifest path: the name on the line and in messages
    // The file is the running program itself: always staged, and put in place the way its
    // platform lets a running program's file be replaced.
    bool replaces_running_program = false;
    std::shared_ptr<FileLine> line;
    Permit slot;  // one of the download slots, given back once the line shows the outcome
};

// The final text of a failed file's line: "path (error: failure)".
std::string failure_line(const std::string& path, const std::string& failure);

// The failure text of a task that ended by an exception: "internal error: " + its message.
std::string internal_failure(std::exception_ptr error);

// A staged body of unknown size stops before the disk has less than this left free.
inline constexpr std::uint64_t disk_reserve = std::uint64_t{64} << 20;

// How the download step fetches every file, from the run's settings.
struct DownloadSettings {
    RequestOptions request;  // the stall limit
    unsigned retries = default_retries;
    std::uint64_t staging_threshold = default_staging_threshold;
    // The names of the staging files that were there when the step began (usually none);
    // without it, every file that may be large looks for one of its own before its first
    // request.
    std::shared_ptr<const std::set<std::string>> staged_at_start;
    std::shared_ptr<HostHealth> host = std::make_shared<HostHealth>();
    // Local files other than its own copy that a patch may take blocks from.
    std::shared_ptr<const std::vector<PatchSource>> patch_sources;
    // Where each large file says whether it was patched, and why not (TARNWICK_PATCH_LOG);
    // nothing when no one asked.
    std::shared_ptr<PatchLog> patch_log;
};

// Fetches the file, checks its digest, puts it in place of the old one and ends its line:
// complete with the manifest path, or failed with "path (error: text)". A transient failure
// is tried again after a pause, the line saying so meanwhile. A large body is staged beside
// its target, resumed from what an earlier attempt or run kept, and renamed over the target
// once its digest matches. Releases the slot only after the line's end. Returns the failure
// line, nothing on success. Nothing of the local file changes unless the digest matched.
// Once a stop is requested it asks for nothing more and tries nothing again: a staged body
// keeps what arrived, on the disk, and the line ends as "path (stopped)".
asio::awaitable<std::optional<std::string>> update_file(FileJob job,
                                                        std::shared_ptr<HttpClient> client,
                                                        DownloadSettings settings);


}  // namespace tarnwick
