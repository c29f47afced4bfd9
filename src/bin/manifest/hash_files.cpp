#include "bin/manifest/hash_files.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "bin/manifest/release_check.hpp"
#include "support/folder_walk.hpp"

namespace tarnwick {

HashOutcome hash_files(const std::string& root, const std::vector<std::string>& paths,
                       unsigned threads, HashProgress& progress, std::chrono::milliseconds interval,
                       const std::function<void()>& tick) {
    std::vector<std::expected<std::string, std::string>> digests(paths.size(),
                                                                 std::unexpected(std::string{}));
    // The bytes each file's digest was taken over: counted from the same reads, so a file
    // that changes while it is read is listed with a size that matches its digest.
    std::vector<std::uint64_t> sizes(paths.size());
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running =
        std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(paths.size())));
    if (paths.empty()) running = 0;

    auto work = [&] {
        // Each thread takes the next file in turn, so big and small files spread by themselves.
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            std::uint64_t& size = sizes[i];
            const auto count_bytes = [&](std::size_t n) {
                size += n;
                progress.bytes_done += n;
            };
            digests[i] = file_sha256_hex(walk_entry_path(root, paths[i]), count_bytes);
            ++progress.files_done;
        }
        std::lock_guard lock{mutex};
        if (--running == 0) finished.notify_all();
    };
    std::vector<std::jthread> workers;
    for (unsigned i = 0, n = running; i < n; ++i) workers.emplace_back(work);
    {
        std::unique_lock lock{mutex};
        while (!finished.wait_for(lock, interval, [&] { return running == 0; })) {
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    workers.clear();

    HashOutcome outcome;
    outcome.listed.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (digests[i]) {
            outcome.listed.push_back(ListedFile{paths[i], std::move(*digests[i]), sizes[i]});
        } else {
            outcome.failures.push_back(display_path(paths[i]) + ": " + digests[i].error());
        }
    }
    std::sort(outcome.failures.begin(), outcome.failures.end());
    return outcome;
}

}  // namespace tarnwick
