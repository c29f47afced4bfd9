#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/retry_policy.hpp"

namespace tarnwick {

// What the environment may set for a run. Each TARNWICK_* variable is read once, when the
// program starts (`read_settings`), and the values are passed down to whatever needs them:
// no part of the program reads the environment on its own.
// Bodies up to this size are held in memory and written in place; larger ones are staged
// on disk beside their target as they arrive.
inline constexpr std::uint64_t default_staging_threshold = std::uint64_t{8} << 20;

struct Settings {
    // TARNWICK_UPDATE_HOST: host or host:port of the update server, instead of the one built
    // in; nothing when unset or empty.
    std::optional<std::string> update_host;
    // TARNWICK_RETRIES: attempts after the first for the manifest and each file, 0 to 1000.
    unsigned retries = default_retries;
    // TARNWICK_STALL_TIMEOUT: seconds a request may receive nothing, 1 to 2^31 - 1.
    std::chrono::seconds stall_timeout{60};
    // TARNWICK_STAGING_THRESHOLD: bodies larger than this many bytes go to a staging file.
    std::uint64_t staging_threshold = default_staging_threshold;
    // TARNWICK_MEMORY_LIMIT: bytes the bodies held in memory may take at once, from 1 (it
    // only ever lowers the limit that the machine's memory sets); nothing when unset.
    std::optional<std::uint64_t> memory_limit;
    // TARNWICK_VERIFY=1: hash every file, whatever the record of the last run says.
    bool verify_all = false;
    // TARNWICK_PATCH_LOG=1: say on standard error, after the download step, which large
    // files were patched and why the others came whole.
    bool patch_log = false;
    // The publisher's: TARNWICK_BLOCKS_THRESHOLD, files from this many bytes on get a block
    // index; TARNWICK_BLOCK_SIZE, the block size an index prefers (its bounds are the
    // publisher's to apply). Nothing when unset.
    std::optional<std::uint64_t> blocks_threshold;
    std::optional<std::uint64_t> block_size;
};

// The settings of this process's environment; a variable that is unset, or whose value is
// not one the setting takes, leaves its default.
Settings read_settings();

// How every number setting is read: a whole decimal number, digits only (no sign, no blank,
// no unit), from `least` on; a larger one than `most` is taken as `most` (however many digits
// it has). Nothing, for the default, when `text` is absent or no such number, or below
// `least`.
std::optional<std::uint64_t> setting_number(const std::optional<std::string>& text,
                                            std::uint64_t least, std::uint64_t most);

}  // namespace tarnwick
