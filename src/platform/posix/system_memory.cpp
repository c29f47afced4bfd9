/*
 * Multiplies the page count by the page size, both from sysconf, and yields nothing when either is
 * not positive.
 */
#include "support/system_memory.hpp"

#include <unistd.h>

namespace tarnwick {

std::optional<std::uint64_t> physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace tarnwick
