/*
 * Runs tables of cases through the three parts of the space check that work on numbers alone: the
 * bytes to write, the size text and the refusal. The coroutine that looks at the disk is not run
 * here. Each failure prints the case's name or byte count.
 */
#include "download/space_check.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(SpaceCheck, WhatTheFilesWillWrite) {
    struct Case {
        const char* name;
        std::vector<PlannedFile> files;
        std::uint64_t expected;
    };
    // The two sizes of 2^63 in the last case would wrap to 0 in a plain sum and pass as nothing to
    // write. In the case before it, the 4 MiB kept are ignored because the file is patched: 10 + 1
    // = 11 MiB.
    const Case cases[] = {
        {"nothing out of date", {}, 0},
        {"sizes add up", {{100, 0, false}, {mib, 0, false}}, 100 + mib},
        {"files without a size add nothing", {{std::nullopt, 5, false}, {7, 0, false}}, 7},
        {"kept bytes need only the rest", {{10 * mib, 4 * mib, false}}, 6 * mib},
        {"kept bytes of the whole file need nothing more", {{mib, mib, false}}, 0},
        {"a staging file longer than the size counts as nothing kept", {{mib, 3 * mib, false}}, 0},
        {"an assembly needs the whole size, kept bytes or not",
         {{10 * mib, 4 * mib, true}, {mib, 0, true}},
         11 * mib},
        {"sizes past what a disk can hold stop at the largest number",
         {{std::uint64_t{1} << 63, 0, false}, {std::uint64_t{1} << 63, 0, false}},
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_to_write(c.files), c.expected) << c.name;
    }
}

TEST(SpaceCheck, SizesAsThePlayerReadsThem) {
    struct Case {
        std::uint64_t bytes;
        const char* down;
        const char* up;
    };
    // The unit is chosen before rounding, so one byte below 1 GiB reads "1024 MiB" when rounded
    // up, not "1.0 GiB". `gib / 5` drops a fraction of a byte, which leaves 4.2 GiB just short of
    // its second tenth: 4.1 down, 4.2 up.
    const Case cases[] = {
        {0, "0 MiB", "0 MiB"},
        {1, "0 MiB", "1 MiB"},
        {64 * mib, "64 MiB", "64 MiB"},
        {64 * mib + 1, "64 MiB", "65 MiB"},
        {gib - 1, "1023 MiB", "1024 MiB"},
        {gib, "1.0 GiB", "1.0 GiB"},
        {gib + 1, "1.0 GiB", "1.1 GiB"},
        {gib + gib / 2, "1.5 GiB", "1.5 GiB"},
        {4 * gib + gib / 5, "4.1 GiB", "4.2 GiB"},  // 4.2 GiB is no whole number of bytes
        {1024 * gib, "1024.0 GiB", "1024.0 GiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_text(c.bytes, false), c.down) << c.bytes;
        EXPECT_EQ(size_text(c.bytes, true), c.up) << c.bytes;
    }
}

TEST(SpaceCheck, TheRunGoesOnOnlyWhenTheReserveStaysFree) {
    const std::uint64_t reserve = 64 * mib;
    struct Case {
        const char* name;
        std::uint64_t needed;
        std::uint64_t free;
        const char* refusal;  // nullptr: it fits
    };
    // With 164 MiB free and 64 MiB in reserve, 100 MiB are usable: exactly that fits, and one byte
    // more is refused and shown as 101 MiB. In the last case usable space is about 1.04 GiB, so
    // 4.2 GiB falls about 3.16 short, shown as 3.2. The added byte there makes up for the fraction
    // `gib / 10` drops, so that the free space reads 1.1 GiB and not 1.0.
    const Case cases[] = {
        {"nothing to write on a full disk", 0, 0, nullptr},
        {"exactly fits above the reserve", 100 * mib, 164 * mib, nullptr},
        {"one byte into the reserve", 100 * mib + 1, 164 * mib,
         "Not enough free disk space for this update: it needs 101 MiB and 164 MiB is free "
         "(64 MiB are kept in reserve). Free up 1 MiB and run again."},
        {"less free than the reserve", 1, 10 * mib,
         "Not enough free disk space for this update: it needs 1 MiB and 10 MiB is free "
         "(64 MiB are kept in reserve). Free up 55 MiB and run again."},
        {"one file larger than all the free space", 4 * gib + gib / 5, gib + gib / 10 + 1,
         "Not enough free disk space for this update: it needs 4.2 GiB and 1.1 GiB is free "
         "(64 MiB are kept in reserve). Free up 3.2 GiB and run again."},
    };
    for (const auto& c : cases) {
        const auto refusal = space_shortage(c.needed, c.free, reserve);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refusal.has_value()) << c.name << ": " << refusal.value_or("");
        } else {
            EXPECT_EQ(refusal.value_or("fits"), c.refusal) << c.name;
        }
    }
}

}  // namespace
}  // namespace tarnwick
