#pragma once

#include <cstddef>

namespace tarnwick {

// Touching a large new buffer page by page costs one fault per 4 KiB, which for big bodies
// costs as much as the whole receive. Where the system takes such advice (Linux), a kept
// body's buffer asks for huge pages over the whole of it (an advice: it commits nothing) and
// readies each stretch just before the bytes arrive, which turns the faults into a few
// calls. Only whole pages inside the buffer are advised; the advice changes no byte, and
// its failure (an older kernel, say) only leaves the ordinary page faults. Elsewhere both
// do nothing.

// Bodies from this size on are worth the advice.
inline constexpr std::size_t large_body = std::size_t{1} << 20;
// Pages are made ready this far ahead of the bytes that have arrived, never further: a
// server's announced length does not commit memory it has not sent.
inline constexpr std::size_t populate_ahead = std::size_t{4} << 20;

// Asks for huge pages over the `size` bytes at `data`.
void advise_huge_pages(const char* data, std::size_t size);

// Readies the pages of the bytes from `from` up to `to` at `data` for writing.
void populate_pages(const char* data, std::size_t from, std::size_t to);

}  // namespace tarnwick
