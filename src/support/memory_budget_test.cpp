/*
 * Checks the budget's arithmetic alone, then through leases, then under contention, and last the
 * choice of the limit. The single-threaded tests carry state from line to line, so each expected
 * number depends on the calls before it. After the leases have ended, the count must be back at
 * zero.
 */
#include "support/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

TEST(MemoryBudget, GivesWhatFitsAndNeverCrossesItsLimit) {
    MemoryBudget budget{100};
    EXPECT_EQ(budget.take(30, 50), 50u);
    // Only 50 left: as much as fits of what is wanted, as long as the least fits.
    EXPECT_EQ(budget.take(40, 60), 50u);
    // The budget is full here: a least of 1 fails, while a least of 0 succeeds and takes nothing.
    EXPECT_EQ(budget.take(1, 1), std::nullopt);
    EXPECT_EQ(budget.take(0, 10), 0u);
    EXPECT_EQ(budget.in_use(), 100u);
    budget.give_back(70);
    // Giving back 70 leaves 30 in use and room for 70, so 71 fails whole and 70 fits exactly.
    EXPECT_EQ(budget.take(71, 71), std::nullopt);
    EXPECT_EQ(budget.take(70, 70), 70u);
}

TEST(MemoryBudget, LeaseHoldsGrowsShrinksAndGivesBackAtItsEnd) {
    auto budget = std::make_shared<MemoryBudget>(1000);
    {
        MemoryLease lease{budget};
        EXPECT_EQ(lease.hold(300), 300u);
        EXPECT_EQ(lease.hold(400, 2000), 1000u);  // all there is
        EXPECT_EQ(budget->in_use(), 1000u);
        EXPECT_EQ(lease.hold(1001), std::nullopt);  // unchanged when it cannot
        EXPECT_EQ(lease.held(), 1000u);
        // Shrinking returns the surplus 800 to the budget at once, without waiting for the lease
        // to end.
        EXPECT_EQ(lease.hold(200), 200u);
        EXPECT_EQ(budget->in_use(), 200u);

        MemoryLease moved = std::move(lease);
        EXPECT_EQ(moved.held(), 200u);
        EXPECT_EQ(lease.held(), 0u);
        MemoryLease other{budget};
        EXPECT_EQ(other.hold(800), 800u);
        other = std::move(moved);  // the 800 go back, the 200 move over
        EXPECT_EQ(budget->in_use(), 200u);
    }
    EXPECT_EQ(budget->in_use(), 0u);

    // With no budget there is nothing to count against, so the lease simply records the amount
    // asked for.
    MemoryLease unbounded;
    EXPECT_EQ(unbounded.hold(std::uint64_t{1} << 50), std::uint64_t{1} << 50);
}

TEST(MemoryBudget, ThreadsTogetherNeverHoldMoreThanTheLimit) {
    constexpr std::uint64_t limit = 1000;
    auto budget = std::make_shared<MemoryBudget>(limit);
    std::atomic<bool> crossed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            MemoryLease lease{budget};
            for (int i = 0; i < 20000; ++i) {
                // Sizes run from 0 to 399, so four leases could want up to 1596 together; some
                // holds may fail, which leaves that lease as it was.
                lease.hold(static_cast<std::uint64_t>((i * 37 + t * 101) % 400));
                if (budget->in_use() > limit) crossed = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(crossed);
    EXPECT_EQ(budget->in_use(), 0u);
}

TEST(MemoryBudget, LimitIsThePhysicalMemoryLoweredByTheSetting) {
    constexpr std::uint64_t physical = std::uint64_t{8} << 30;
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::optional<std::uint64_t> physical;
        std::optional<std::uint64_t> setting;
        std::uint64_t limit;
    };
    // The setting wins only when it is the smaller: 99999999999 is above 8 GiB (8589934592), so
    // physical memory stays the limit.
    const Case cases[] = {
        {physical, std::nullopt, physical},
        {physical, 1000000, 1000000},
        {physical, 1, 1},
        // A setting only lowers the limit.
        {physical, 99999999999, physical},
        {physical, none, physical},
        {std::nullopt, std::nullopt, none},
        {std::nullopt, 4096, 4096},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(memory_limit(c.physical, c.setting), c.limit) << c.setting.value_or(0);
    }
}

}  // namespace
}  // namespace tarnwick
