#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarnwick {

// How many bytes of response bodies may be held at once. A body that would cross the limit
// fails on its own instead of growing until the system ends the whole process.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t limit() const { return limit_; }
    std::uint64_t in_use() const { return in_use_.load(std::memory_order_relaxed); }

    // Takes as much as it can of `wanted` bytes, but at least `least`; returns what it took,
    // or nothing (taking nothing) when even `least` would cross the limit.
    std::optional<std::uint64_t> take(std::uint64_t least, std::uint64_t wanted);
    void give_back(std::uint64_t bytes);

  private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> in_use_{0};
};

// The share of a budget that one body holds; given back when the lease ends. A lease of no
// budget holds anything it is asked to.
class MemoryLease {
  public:
    MemoryLease() = default;
    explicit MemoryLease(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {}
    MemoryLease(MemoryLease&& other) noexcept;
    MemoryLease& operator=(MemoryLease&& other) noexcept;
    MemoryLease(const MemoryLease&) = delete;
    MemoryLease& operator=(const MemoryLease&) = delete;
    ~MemoryLease() { release(); }

    // Holds between `least` and `wanted` bytes in all: what is held beyond `wanted` goes
    // back, and more is taken as far as the budget gives. Returns the amount now held, or
    // nothing, the lease unchanged, when the budget cannot give `least`.
    std::optional<std::uint64_t> hold(std::uint64_t least, std::uint64_t wanted);
    std::optional<std::uint64_t> hold(std::uint64_t bytes) { return hold(bytes, bytes); }
    std::uint64_t held() const { return held_; }
    const MemoryBudget* budget() const { return budget_.get(); }
    void release();

  private:
    std::shared_ptr<MemoryBudget> budget_;
    std::uint64_t held_ = 0;
};

// The budget's limit in bytes: the machine's physical memory, lowered to `setting` (the
// TARNWICK_MEMORY_LIMIT setting) when that is below it; with no physical size known and no
// setting, there is no limit (the largest number).
std::uint64_t memory_limit(std::optional<std::uint64_t> physical,
                           std::optional<std::uint64_t> setting);

// The budget for the response bodies of this process, from the physical memory and the
// TARNWICK_MEMORY_LIMIT setting.
std::shared_ptr<MemoryBudget> body_memory_budget(std::optional<std::uint64_t> setting = {});

}  // namespace tarnwick
