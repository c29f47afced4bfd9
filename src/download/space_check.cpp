/*
 * Decides, before anything is downloaded, whether the update fits on the disk. `check_free_space`
 * has a pool job build the plan, add up its bytes and ask for the free space; `space_shortage`
 * then turns the numbers into a refusal or nothing. Whatever is not known (a size, the free space,
 * the outcome of a failed job) lets the run go on. Sums stop at the largest number, because a
 * wrapped total would look like a small need.
 */
#include "download/space_check.hpp"

#include <algorithm>
#include <limits>

#include "download/staging.hpp"
#include "download/update_file.hpp"
#include "support/file_io.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// The remainder decides the rounding; adding `unit - 1` first could overflow near the top of the
// range. 64 MiB and one byte gives 64 down and 65 up.
std::uint64_t divided(std::uint64_t bytes, std::uint64_t unit, bool round_up) {
    return bytes / unit + (round_up && bytes % unit != 0 ? 1 : 0);
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The plan of every file with a listed size; only a file above the staging threshold may
// have a staging file, so only those are looked for on the disk.
std::vector<PlannedFile> plan_of(const std::vector<OutOfDateFile>& out_of_date,
                                 const std::string& install_dir, std::uint64_t threshold) {
    std::vector<PlannedFile> plan;
    for (const auto& file : out_of_date) {
        if (!file.entry.size) continue;
        PlannedFile planned{file.entry.size, 0, false};
        if (*file.entry.size > threshold) {
            planned.patched = file.entry.blocks;
            const std::string local_path = join_local_path(install_dir, file.path);
            // The name depends on the expected hash, so bytes kept for another version are not
            // counted. If the file does not open, `kept` stays 0 and the whole size counts.
            const auto staged = FileReader::open(
                sibling_path(local_path, staging_name(file.path, file.entry.hash)));
            if (staged) planned.kept = staged->size();
        }
        plan.push_back(planned);
    }
    return plan;
}

}  // namespace

std::uint64_t bytes_to_write(const std::vector<PlannedFile>& files) {
    std::uint64_t total = 0;
    for (const auto& file : files) {
        if (!file.size) continue;
        // The smaller of the two keeps the unsigned subtraction below from wrapping. 10 MiB with 4
        // MiB kept adds 6 MiB, but 10 MiB when patched.
        const std::uint64_t kept = file.patched ? 0 : std::min(file.kept, *file.size);
        total = saturating_sum(total, *file.size - kept);
    }
    return total;
}

std::string size_text(std::uint64_t bytes, bool round_up) {
    if (bytes < gib) return std::to_string(divided(bytes, mib, round_up)) + " MiB";
    // Tenths of a GiB in whole numbers: the remainder alone is scaled, so nothing overflows.
    const std::uint64_t tenths = bytes / gib * 10 + divided(bytes % gib * 10, gib, round_up);
    // Tenths that round up to ten carry into the whole part: one byte less than 2 GiB gives 10 +
    // 10 = 20 tenths, shown as "2.0 GiB".
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GiB";
}

std::optional<std::string> space_shortage(std::uint64_t needed, std::uint64_t free,
                                          std::uint64_t reserve) {
    if (needed == 0) return std::nullopt;
    const std::uint64_t usable = free > reserve ? free - reserve : 0;
    if (needed <= usable) return std::nullopt;
    // What must go before the files and the whole reserve fit.
    const std::uint64_t short_by =
        free >= reserve ? needed - usable : saturating_sum(needed, reserve - free);
    // Needs are rounded up and what is there is rounded down, so the text does not ask for too
    // little. With 1 byte needed, 10 MiB free and 64 MiB in reserve, the shortage is 54 MiB and a
    // byte, shown as 55 MiB.
    return "Not enough free disk space for this update: it needs " + size_text(needed, true) +
           " and " + size_text(free, false) + " is free (" + size_text(reserve, false) +
           " are kept in reserve). Free up " + size_text(short_by, true) + " and run again.";
}

asio::awaitable<std::expected<void, RunError>> check_free_space(
    const std::vector<OutOfDateFile>& out_of_date, const std::string& install_dir,
    std::uint64_t threshold) {
    struct Look {
        std::uint64_t needed = 0;
        std::optional<std::uint64_t> free;
    };
    Look look;
    try {
        // The job reads the caller's list and folder name by reference, so both must live until
        // this coroutine has finished.
        auto looked = run_blocking([&] {
            Look found;
            found.needed = bytes_to_write(plan_of(out_of_date, install_dir, threshold));
            if (found.needed > 0) found.free = free_disk_space(install_dir);
            return found;
        });
        look = co_await std::move(looked);
    } catch (const BackgroundTaskFailed&) {
        // Not known: the downloads still stop short of a full disk one by one.
        co_return std::expected<void, RunError>{};
    }
    // Also the way out when nothing is needed, since the job then does not ask for the free space.
    if (!look.free) co_return std::expected<void, RunError>{};
    if (auto shortage = space_shortage(look.needed, *look.free, disk_reserve)) {
        co_return std::unexpected(make_run_error(std::move(*shortage)));
    }
    co_return std::expected<void, RunError>{};
}

}  // namespace tarnwick
