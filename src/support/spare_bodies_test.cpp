#include "support/spare_bodies.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick {
namespace {

std::string body_of(std::size_t capacity) {
    std::string body;
    body.reserve(capacity);
    body = "some bytes";
    return body;
}

TEST(SpareBodies, KeepsLargeBodiesWithTheirShareOfTheBudget) {
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{64} << 20);
    SpareBodies spares;
    spares.put(body_of(reusable_body / 2), MemoryLease{budget});  // too small to keep
    spares.put(body_of(4 << 20), MemoryLease{budget});
    spares.put(body_of(8 << 20), MemoryLease{budget});
    EXPECT_GE(budget->in_use(), std::uint64_t{12} << 20);  // kept memory counts as held

    // The smallest that holds the size and is at most twice it; its lease comes along.
    auto taken = spares.take(3 << 20);
    ASSERT_TRUE(taken);
    EXPECT_GE(taken->first.capacity(), std::size_t{4} << 20);
    EXPECT_LT(taken->first.capacity(), std::size_t{8} << 20);
    EXPECT_TRUE(taken->first.empty());
    EXPECT_EQ(taken->second.held(), taken->first.capacity());
    EXPECT_FALSE(spares.take(1 << 20));  // the 8 MiB one is far more than asked for
    EXPECT_FALSE(spares.take(16 << 20));

    const auto before = budget->in_use();
    taken.reset();  // the body and its lease go: its share comes back
    EXPECT_LT(budget->in_use(), before);
}

TEST(SpareBodies, DropsWhatTheBudgetOrTheStoreCannotHold) {
    auto budget = std::make_shared<MemoryBudget>(std::uint64_t{6} << 20);
    SpareBodies spares;
    spares.put(body_of(4 << 20), MemoryLease{budget});
    spares.put(body_of(4 << 20), MemoryLease{budget});  // over the budget: dropped
    EXPECT_TRUE(spares.take(4 << 20));
    EXPECT_FALSE(spares.take(4 << 20));

    SpareBodies full;
    for (std::size_t i = 0; i < max_spare_bodies + 2; ++i) full.put(body_of(2 << 20), MemoryLease{});
    std::size_t kept = 0;
    while (full.take(2 << 20)) ++kept;
    EXPECT_EQ(kept, max_spare_bodies);
}

}  // namespace
}  // namespace tarnwick
