/*
 * Pins down how settings are read, at two levels. A table checks the number rule by itself, with
 * no environment involved; the second test sets real variables and reads them back through
 * read_settings, which shows the bounds each one is given. Because the environment belongs to the
 * whole process, that test clears its variables before and after.
 */
#include "support/settings.hpp"

#include <gtest/gtest.h>

#include "support/environment.hpp"

namespace tarnwick {
namespace {

TEST(Settings, EveryNumberIsReadOneWay) {
    struct Case {
        std::optional<std::string> text;
        std::uint64_t least;
        std::uint64_t most;
        // Nothing here means the caller keeps its default.
        std::optional<std::uint64_t> value;
    };
    // The 23-digit rows do not fit in 64 bits, so they come back as `most` without ever being
    // compared with it; the negative one is already refused at its sign.
    const Case cases[] = {
        {std::nullopt, 0, 1000, std::nullopt},
        {"0", 0, 1000, 0},
        {"3", 0, 1000, 3},
        {"5000", 0, 1000, 1000},  // above the bounds: the largest taken
        {"99999999999999999999999", 0, 1000, 1000},
        {"99999999999999999999999", 1, UINT64_MAX, UINT64_MAX},
        {"0", 1, 100, std::nullopt},  // below them: the default
        {"007", 1, 100, 7},
        // Anything but digits is the default.
        {"", 0, 1000, std::nullopt},
        {"-1", 0, 1000, std::nullopt},
        {"-99999999999999999999999", 0, 1000, std::nullopt},
        {"+2", 0, 1000, std::nullopt},
        {" 2", 0, 1000, std::nullopt},
        {"2 ", 0, 1000, std::nullopt},
        {"2.5", 0, 1000, std::nullopt},
        {"2s", 0, 1000, std::nullopt},
        {"two", 0, 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        // The message names the row, as the compared values alone would not tell which text
        // failed.
        EXPECT_EQ(setting_number(c.text, c.least, c.most), c.value)
            << (c.text ? *c.text : "(unset)") << " in " << c.least << ".." << c.most;
    }
}

TEST(Settings, ReadOnceFromTheEnvironmentWithTheirBounds) {
    const char* names[] = {
        "TARNWICK_UPDATE_HOST",       "TARNWICK_RETRIES",      "TARNWICK_STALL_TIMEOUT",
        "TARNWICK_STAGING_THRESHOLD", "TARNWICK_MEMORY_LIMIT", "TARNWICK_VERIFY",
        "TARNWICK_BLOCKS_THRESHOLD",  "TARNWICK_BLOCK_SIZE",   "TARNWICK_PATCH_LOG"};
    // A variable set in the shell that runs the tests would otherwise hide a default.
    for (const char* name : names) set_environment(name, std::nullopt);
    const Settings defaults = read_settings();
    EXPECT_FALSE(defaults.update_host);
    EXPECT_EQ(defaults.retries, 5u);
    EXPECT_EQ(defaults.stall_timeout, std::chrono::seconds{60});
    EXPECT_EQ(defaults.staging_threshold, std::uint64_t{8} << 20);
    EXPECT_FALSE(defaults.memory_limit);
    EXPECT_FALSE(defaults.verify_all);
    EXPECT_FALSE(defaults.patch_log);

    set_environment("TARNWICK_UPDATE_HOST", "127.0.0.1:8443");
    set_environment("TARNWICK_RETRIES", "0");
    // Above the bound of 2^31 - 1, so it is lowered to 2147483647 below.
    set_environment("TARNWICK_STALL_TIMEOUT", "99999999999");
    // Zero is accepted here, as this setting starts from 0, but refused for the memory limit,
    // which starts from 1.
    set_environment("TARNWICK_STAGING_THRESHOLD", "0");
    set_environment("TARNWICK_MEMORY_LIMIT", "0");
    set_environment("TARNWICK_VERIFY", "1");
    set_environment("TARNWICK_PATCH_LOG", "1");
    set_environment("TARNWICK_BLOCK_SIZE", "4096");
    const Settings set = read_settings();
    EXPECT_EQ(set.update_host, "127.0.0.1:8443");
    EXPECT_EQ(set.retries, 0u);
    EXPECT_EQ(set.stall_timeout, std::chrono::seconds{2147483647});
    EXPECT_EQ(set.staging_threshold, 0u);
    EXPECT_FALSE(set.memory_limit);  // 0 bytes is no limit anyone means
    EXPECT_TRUE(set.verify_all);
    EXPECT_TRUE(set.patch_log);
    EXPECT_EQ(set.block_size, 4096u);
    EXPECT_FALSE(set.blocks_threshold);

    // An empty host counts as unset, and a flag takes exactly "1", so "yes" leaves it off.
    set_environment("TARNWICK_UPDATE_HOST", "");
    set_environment("TARNWICK_VERIFY", "yes");
    set_environment("TARNWICK_PATCH_LOG", "yes");
    const Settings other = read_settings();
    EXPECT_FALSE(other.update_host);
    EXPECT_FALSE(other.verify_all);
    EXPECT_FALSE(other.patch_log);
    // EXPECT checks do not end the test, so this cleanup is reached even after one fails.
    for (const char* name : names) set_environment(name, std::nullopt);
}

}  // namespace
}  // namespace tarnwick
