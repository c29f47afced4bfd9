/*
 * Hashes a list of files on several threads and sorts the results into listed files, failures and
 * refusals. Workers draw indexes from one atomic counter and store each result in the slot of that
 * index, while the calling thread waits on a condition variable and runs the tick between
 * timeouts. Only after the workers are joined are the slots read, in the order of the paths.
 */
#include "bin/manifest/hash_files.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "bin/manifest/release_check.hpp"
#include "support/folder_walk.hpp"
#include "text/shown_text.hpp"

namespace tarnwick {

std::expected<FileDigest, DigestFailure> plain_digest(
    const std::string& path, const std::function<void(std::size_t)>& progress) {
    return file_digest(path, {.progress = progress, .others = OtherWriters::refused});
}

HashOutcome hash_files(const std::string& root, const std::vector<std::string>& paths,
                       unsigned threads, HashProgress& progress, std::chrono::milliseconds interval,
                       const std::function<void()>& tick, const DigestFile& digest) {
    // Sized up front so that each thread writes only its own elements and needs no lock for them.
    std::vector<std::expected<FileDigest, DigestFailure>> digests(paths.size(),
                                                                  std::unexpected(DigestFailure{}));
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    // With 8 threads and 3 paths this gives 3, and 0 threads count as 1; the next line brings it
    // to 0 when there is nothing to hash.
    unsigned running =
        std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(paths.size())));
    if (paths.empty()) running = 0;

    auto work = [&] {
        const auto count_bytes = [&](std::size_t n) { progress.bytes_done += n; };
        // Each thread takes the next file in turn, so big and small files spread by themselves.
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            digests[i] = digest(walk_entry_path(root, paths[i]), count_bytes);
            ++progress.files_done;
        }
        // Counting down under the mutex keeps the last worker's notification from falling between
        // the waiter's test and its sleep.
        std::lock_guard lock{mutex};
        if (--running == 0) finished.notify_all();
    };
    std::vector<std::jthread> workers;
    // The count is copied before the first thread starts, since workers lower `running` while this
    // loop still adds others.
    for (unsigned i = 0, n = running; i < n; ++i) workers.emplace_back(work);
    {
        std::unique_lock lock{mutex};
        // wait_for returns false only when the interval passed with workers still running, so a
        // quick run never ticks.
        while (!finished.wait_for(lock, interval, [&] { return running == 0; })) {
            // Released during the tick so that a slow one does not hold up workers that are
            // finishing.
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    // Destroying the jthreads joins them, so no worker still touches the slots, the mutex or the
    // condition variable.
    workers.clear();

    HashOutcome outcome;
    outcome.listed.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (digests[i]) {
            outcome.listed.push_back(
                ListedFile{paths[i], std::move(digests[i]->hash), digests[i]->size});
            continue;
        }
        const DigestFailure& failure = digests[i].error();
        switch (failure.kind) {
            case DigestFailureKind::unreadable:
                outcome.failures.push_back(quoted_path(paths[i]) + ": " + failure.detail);
                break;
            case DigestFailureKind::changed:
            // Both kinds mean that the content read is not one settled version of the file, so
            // they share a line.
            case DigestFailureKind::other_size:
                outcome.failures.push_back(quoted_path(paths[i]) + ": changed while it was read");
                break;
            case DigestFailureKind::not_regular:
                // Under Wine a FIFO passes the walk as a file; only the open shows it.
                outcome.refusals.push_back(quoted_path(paths[i]) + ": " + failure.detail +
                                           " when it was opened to be hashed, not a regular "
                                           "file that a manifest can list");
                break;
        }
    }
    std::sort(outcome.failures.begin(), outcome.failures.end());
    std::sort(outcome.refusals.begin(), outcome.refusals.end());
    return outcome;
}

}  // namespace tarnwick
