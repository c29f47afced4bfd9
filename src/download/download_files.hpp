#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "download/patch_sources.hpp"
#include "manifest/local_files.hpp"
#include "support/http_client.hpp"
#include "support/settings.hpp"

namespace tarnwick {

// Downloads every file of the list, at most `count` at a time, each with its line on the
// board, and returns once every task has ended. Returns the failure line of each file that
// could not be updated ("path (error: text)"), in list order; empty when all succeeded.
// Afterwards it removes the staging files left in `folders` (the local folders of every file
// the manifest lists) and in the folders of the files it fetched, but those of the files
// that failed: what remains may be resumed by the next run. `placed` (when given) is told
// the manifest path of each file put in place, from any thread. Retries, the stall limit and
// the staging threshold are the settings'. A patch may take blocks from `patch_sources`
// besides the file's own copy (see choose_sources).
asio::awaitable<std::vector<std::string>> download_files(
    std::vector<OutOfDateFile> out_of_date, std::uint64_t count, std::shared_ptr<HttpClient> client,
    std::string base_url, std::string install_dir, const Settings& settings,
    std::set<std::string> folders = {}, std::function<void(const std::string& path)> placed = {},
    std::vector<PatchSource> patch_sources = {});

}  // namespace tarnwick
