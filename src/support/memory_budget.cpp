/*
 * Counts the bytes in use against a fixed limit and lets each lease account for its own part. A
 * lease asks the budget only for the difference between what it holds and what it wants, and
 * release returns its whole part. The limit itself is the smaller of physical memory and the
 * setting.
 */
#include "support/memory_budget.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "support/system_memory.hpp"

namespace tarnwick {

std::optional<std::uint64_t> MemoryBudget::take(std::uint64_t least, std::uint64_t wanted) {
    wanted = std::max(least, wanted);
    std::uint64_t used = in_use_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t room = used <= limit_ ? limit_ - used : 0;
        if (least > room) return std::nullopt;
        const std::uint64_t taken = std::min(wanted, room);
        // On failure the exchange loads the current count into used, so the next round works out
        // the room afresh and two threads cannot both take the same bytes.
        if (in_use_.compare_exchange_weak(used, used + taken, std::memory_order_relaxed))
            return taken;
    }
}

void MemoryBudget::give_back(std::uint64_t bytes) {
    in_use_.fetch_sub(bytes, std::memory_order_relaxed);
}

MemoryLease::MemoryLease(MemoryLease&& other) noexcept
    : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}

MemoryLease& MemoryLease::operator=(MemoryLease&& other) noexcept {
    if (this != &other) {
        // Must come before budget_ is replaced: the held bytes belong to the old budget.
        release();
        budget_ = std::move(other.budget_);
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

std::optional<std::uint64_t> MemoryLease::hold(std::uint64_t least, std::uint64_t wanted) {
    wanted = std::max(least, wanted);
    if (budget_ == nullptr) return held_ = wanted;
    if (wanted <= held_) {
        budget_->give_back(held_ - wanted);
        return held_ = wanted;
    }
    // Holding 300 of a 1000 limit, hold(400, 2000) asks for at least 100 and at most 1700, gets
    // 700 and ends at 1000.
    const std::uint64_t more_least = least > held_ ? least - held_ : 0;
    auto taken = budget_->take(more_least, wanted - held_);
    if (!taken) return std::nullopt;
    return held_ += *taken;
}

void MemoryLease::release() {
    if (budget_ != nullptr && held_ != 0) budget_->give_back(held_);
    held_ = 0;
}

std::uint64_t memory_limit(std::optional<std::uint64_t> physical,
                           std::optional<std::uint64_t> setting) {
    const std::uint64_t limit = physical.value_or(std::numeric_limits<std::uint64_t>::max());
    return setting ? std::min(limit, *setting) : limit;
}

std::shared_ptr<MemoryBudget> body_memory_budget(std::optional<std::uint64_t> setting) {
    return std::make_shared<MemoryBudget>(memory_limit(physical_memory(), setting));
}

}  // namespace tarnwick
