#pragma once

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "download/progress_board.hpp"
#include "support/http_client.hpp"
#include "support/runtime.hpp"

namespace tarnwick {

// Everything one file's task owns; the scheduling loop moves it into the task.
struct FileJob {
    std::string url;            // file_url of the base URL and the manifest path
    std::string local_path;     // the installation folder joined with the manifest path
    std::string expected_hash;  // the manifest's digest text, unchanged
    std::string path;           // the manifest path: the name on the line and in messages
    std::shared_ptr<FileLine> line;
    Permit slot;  // one of the download slots, given back once the line shows the outcome
};

// The final text of a failed file's line: "path (error: failure)".
std::string failure_line(const std::string& path, const std::string& failure);

// The failure text of a task that ended by an exception: "internal error: " + its message.
std::string internal_failure(std::exception_ptr error);

// Fetches the file, checks its digest, writes it in place of the old one and ends its line:
// complete with the manifest path, or failed with "path (error: text)". Releases the slot
// only after that. Returns the failure line, nothing on success. Nothing of the local file
// changes unless the digest matched.
asio::awaitable<std::optional<std::string>> update_file(FileJob job,
                                                        std::shared_ptr<HttpClient> client,
                                                        RequestOptions options);

// How long a download may receive nothing: TARNWICK_STALL_TIMEOUT's value in whole seconds
// when it is a positive number (capped at 2^31 - 1), otherwise 60 seconds.
std::chrono::seconds stall_timeout(const char* env_value);

}  // namespace tarnwick
