/*
 * Turns the result of a patch attempt into text for the log, and gathers finished lines from
 * several threads. A success is worded from its byte counts, while an error passes through
 * fallback_text, which adds the cause's own detail to a fixed phrase for its kind. PatchLog knows
 * nothing of this wording: it stores the strings it is handed, under one mutex, until they are
 * taken.
 */
#include "download/patch_outcome.hpp"

#include <utility>

#include "support/byte_size.hpp"

namespace tarnwick {

namespace {

std::string kind_text(PatchFallbackKind kind) {
    switch (kind) {
        case PatchFallbackKind::not_offered:
            return "no block index is named";
        case PatchFallbackKind::no_local_file:
            return "no local file to take blocks from";
        case PatchFallbackKind::index_refused:
            return "the block index was refused";
        case PatchFallbackKind::no_sample_hit:
            return "no local file holds a sampled block of the new version";
        case PatchFallbackKind::no_block_in_common:
            return "the local files hold no block of the new version";
        case PatchFallbackKind::range_refused:
            return "a range of the file was refused";
        case PatchFallbackKind::local_file:
            return "a local file could not be read or written";
        case PatchFallbackKind::digest:
            return "the patched file's digest did not match";
        case PatchFallbackKind::stopped:
            return "the run was stopped";
        case PatchFallbackKind::internal:
            return "internal error";
    }
    // The switch has no default, so a value outside the enumerators ends up here.
    return "internal error";
}

}  // namespace

std::string fallback_text(const PatchFallback& fallback) {
    std::string text = kind_text(fallback.kind);
    if (!fallback.detail.empty()) text += " (" + fallback.detail + ")";
    return text;
}

std::string patch_log_line(const std::string& path, std::uint64_t size,
                           const PatchOutcome& outcome) {
    if (outcome) {
        return path + ": patched, " + byte_size(outcome->fetched) + " of " + byte_size(size) +
               " fetched\n";
    }
    // Tested before the general line below, which would otherwise log this kind as a whole
    // download too.
    if (outcome.error().kind == PatchFallbackKind::not_offered) return {};
    return path + ": whole download: " + fallback_text(outcome.error()) + "\n";
}

void PatchLog::add(std::string line) {
    std::lock_guard lock{mutex_};
    lines_.push_back(std::move(line));
}

std::vector<std::string> PatchLog::take() {
    std::lock_guard lock{mutex_};
    // Swapping in an empty vector under the lock means a line added at the same time lands in this
    // result or the next, never in both.
    return std::exchange(lines_, {});
}

}  // namespace tarnwick
