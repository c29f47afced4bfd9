#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_budget.hpp"

namespace tarnwick {

// Bodies at least this large are kept for reuse when handed back, at most this many.
inline constexpr std::size_t reusable_body = std::size_t{1} << 20;
inline constexpr std::size_t max_spare_bodies = 4;

// Bodies handed back by callers, kept for later responses: filling memory that is already
// the process's saves the system clearing fresh pages for every large file. A kept body
// keeps its share of the memory budget, so what is in use and what is kept together stay
// within it. Safe for concurrent use.
class SpareBodies {
  public:
    // Keeps `body` (emptied) while the budget allows it; a body too small to be worth
    // keeping, or one more than the store holds, is dropped with its share.
    void put(std::string body, MemoryLease lease);

    // The smallest kept body that holds `size` bytes and is not more than twice that, with
    // its share of the budget; nothing when none fits.
    std::optional<std::pair<std::string, MemoryLease>> take(std::size_t size);

  private:
    struct Spare {
        std::string body;
        MemoryLease lease;
    };
    std::mutex mutex_;
    std::vector<Spare> spare_;
};

}  // namespace tarnwick
