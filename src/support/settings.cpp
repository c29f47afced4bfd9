/*
 * Turns the process's environment into one Settings value. Numbers pass through setting_number,
 * which yields nothing for text it refuses, so the field keeps its default or stays empty. Flags
 * and the host are compared or copied directly.
 */
#include "support/settings.hpp"

#include <algorithm>
#include <limits>

#include "support/environment.hpp"
#include "support/whole_number.hpp"

namespace tarnwick {

std::optional<std::uint64_t> setting_number(const std::optional<std::string>& text,
                                            std::uint64_t least, std::uint64_t most) {
    if (!text || text->empty()) return std::nullopt;
    if (text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // Digits only, so a number that cannot be read is one too large for any clock or disk.
    const auto value = whole_number(*text);
    if (!value) return most;
    // Too small is refused, while too large is lowered: with bounds 1 to 100, "0" gives nothing
    // and "5000" gives 100.
    if (*value < least) return std::nullopt;
    return std::min(*value, most);
}

Settings read_settings() {
    constexpr auto any = std::numeric_limits<std::uint64_t>::max();
    Settings settings;
    if (auto host = environment("TARNWICK_UPDATE_HOST"); host && !host->empty()) {
        settings.update_host = std::move(host);
    }
    // The test is for presence, not value, so "0" does turn retries off; the bound of 1000 keeps
    // the cast lossless.
    if (const auto retries = setting_number(environment("TARNWICK_RETRIES"), 0, 1000)) {
        settings.retries = static_cast<unsigned>(*retries);
    }
    // The longest a request's clocks take.
    constexpr std::uint64_t longest_stall = std::numeric_limits<std::int32_t>::max();
    if (const auto stall =
            setting_number(environment("TARNWICK_STALL_TIMEOUT"), 1, longest_stall)) {
        settings.stall_timeout = std::chrono::seconds{static_cast<std::int64_t>(*stall)};
    }
    if (const auto threshold = setting_number(environment("TARNWICK_STAGING_THRESHOLD"), 0, any)) {
        settings.staging_threshold = *threshold;
    }
    // Assigned without a check, since the field is itself optional and nothing means unset.
    settings.memory_limit = setting_number(environment("TARNWICK_MEMORY_LIMIT"), 1, any);
    // An unset variable compares unequal to "1", so it reads as false.
    settings.verify_all = environment("TARNWICK_VERIFY") == "1";
    settings.patch_log = environment("TARNWICK_PATCH_LOG") == "1";
    settings.blocks_threshold = setting_number(environment("TARNWICK_BLOCKS_THRESHOLD"), 0, any);
    settings.block_size = setting_number(environment("TARNWICK_BLOCK_SIZE"), 1, any);
    return settings;
}

}  // namespace tarnwick
