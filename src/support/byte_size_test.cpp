/*
 * Checks byte_size against a table of counts and expected texts, with rows on both sides of the
 * points where the unit or the decimal changes.
 */
#include "support/byte_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwick {
namespace {

// 10 * KiB - 1 is 10239: whole is 9 and the remainder 1023, and 1023 * 10 / 1024 cuts to 9, hence
// "9.9 KiB".
TEST(ByteSize, LargestUnitOneDecimalBelowTenCutNotRounded) {
    constexpr std::uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10, TiB = GiB << 10;
    struct Case {
        std::uint64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {KiB, "1.0 KiB"},
        {KiB + KiB / 2, "1.5 KiB"},
        {10 * KiB - 1, "9.9 KiB"},  // cut, not rounded up to 10
        {10 * KiB, "10 KiB"},
        {MiB - 1, "1023 KiB"},
        {48 * MiB + MiB / 2, "48 MiB"},
        {GiB + GiB / 5 + 1, "1.2 GiB"},
        {4 * GiB, "4.0 GiB"},
        {4 * GiB - 1, "3.9 GiB"},  // a part never shows as the whole
        {1000 * GiB, "1000 GiB"},
        {3 * TiB, "3.0 TiB"},
        {UINT64_MAX, "16777215 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(byte_size(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace tarnwick
