#include "support/body_pages.hpp"

namespace tarnwick {

// Windows has no advice of the kind: its pages are made as they are first touched.
void advise_huge_pages(const char*, std::size_t) {}

void populate_pages(const char*, std::size_t, std::size_t) {}

}  // namespace tarnwick
