/*
 * Gives the system madvise hints about a byte range of a buffer, shrunk inward to whole units so
 * that memory next to the range is left alone. Where the system headers lack a flag, the function
 * does nothing.
 */
#include "support/body_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tarnwick {

namespace {

void advise_pages(const char* data, std::size_t from, std::size_t to, int advice,
                  std::uintptr_t unit) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data) + from;
    const auto end = reinterpret_cast<std::uintptr_t>(data) + to;
    // The start rounds up and the end down: with a unit of 4096, addresses 5000 to 13000 become
    // 8192 to 12288. A range holding no whole unit gives no call.
    const std::uintptr_t first = (begin + unit - 1) / unit * unit;
    const std::uintptr_t last = end / unit * unit;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

[[maybe_unused]] std::uintptr_t page_size() {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace

void advise_huge_pages([[maybe_unused]] const char* data, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    advise_pages(data, 0, size, MADV_HUGEPAGE, std::uintptr_t{2} << 20);
#endif
}

void populate_pages([[maybe_unused]] const char* data, [[maybe_unused]] std::size_t from,
                    [[maybe_unused]] std::size_t to) {
#ifdef MADV_POPULATE_WRITE
    advise_pages(data, from, to, MADV_POPULATE_WRITE, page_size());
#endif
}

}  // namespace tarnwick
