#include "download/patch_file.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarnwick {
namespace {

TEST(ScanThreads, TheBudgetLeavesTheWritesTwoThreads) {
    // (blocking threads, most one scan uses) -> budget
    const std::tuple<std::size_t, std::size_t, std::size_t> cases[] = {
        {4, 4, 2}, {4, 2, 2}, {8, 4, 4}, {6, 4, 4}, {3, 4, 1}, {2, 4, 1}, {1, 4, 1}, {16, 1, 1},
    };
    for (const auto& [blocking, most, budget] : cases) {
        EXPECT_EQ(scan_thread_budget(blocking, most), budget) << blocking << " " << most;
    }
}

TEST(ScanThreads, LeasesTakenTogetherNeverHoldMoreThanTheBudget) {
    std::atomic<std::size_t> leased{0};
    {
        const ScanLease first{leased, 4, 3};
        EXPECT_EQ(first.threads(), 3u);
        const ScanLease second{leased, 4, 3};  // the budget is held: one thread all the same
        EXPECT_EQ(second.threads(), 1u);
        EXPECT_EQ(leased.load(), 4u);
    }
    EXPECT_EQ(leased.load(), 0u);

    // Many scans starting at once: while any hold threads, the leases beyond the first that
    // took the budget get one each, and every lease gives back what it took.
    constexpr std::size_t budget = 4;
    std::atomic<std::size_t> most_held{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const ScanLease lease{leased, 3, budget};
                const std::size_t now = leased.load();
                std::size_t seen = most_held.load();
                while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
                }
                EXPECT_GE(lease.threads(), 1u);
                EXPECT_LE(lease.threads(), 3u);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(leased.load(), 0u);
    // Each of the 8 holds at least one; beyond that the budget bounds the sum.
    EXPECT_LE(most_held.load(), budget + 8);
}

}  // namespace
}  // namespace tarnwick
