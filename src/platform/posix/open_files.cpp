/*
 * Lifts the process's soft limit on open file descriptors to its hard limit and can later put the
 * earlier value back. One shared optional links the two steps: a successful raise fills it and a
 * successful restore empties it, so a restore with nothing to undo does nothing.
 */
#include "support/open_files.hpp"

#include <sys/resource.h>

namespace tarnwick {

namespace {

// The soft limit found at start; written once before other threads exist.
std::optional<rlim_t> original_soft_limit;

}  // namespace

void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // Remembered only once the raise took effect; after a failure there is nothing to restore.
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) original_soft_limit = before;
}

void restore_open_file_limit() {
    if (!original_soft_limit) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = *original_soft_limit;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) original_soft_limit.reset();
}

std::optional<std::uint64_t> open_file_limit() {
    rlimit limit{};
    // No value covers both an unlimited soft limit and a failed query.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tarnwick
