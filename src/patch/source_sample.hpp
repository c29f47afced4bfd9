#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "patch/block_index.hpp"
#include "patch/block_matcher.hpp"
#include "support/file_io.hpp"

namespace tarnwick {

// How many places of a local file a sample looks at, and how much it reads in all at most
// (beyond that, when blocks are large, it looks at fewer places, never fewer than two).
inline constexpr std::size_t sample_places = 16;
inline constexpr std::uint64_t sample_reads = std::uint64_t{4} << 20;

// How many different blocks of `index` a few places of `file`, spread evenly over it, hold:
// a quick look at whether the file is worth a whole scan. Each place is two blocks long, so
// that it holds a whole block wherever the blocks stand; a file that is not much longer than
// the places together is read whole, and the count is then exact. Fails when the file
// cannot be read.
std::expected<std::size_t, std::string> sampled_blocks(const BlockIndex& index,
                                                       std::shared_ptr<const BlockLookup> lookup,
                                                       const FileReader& file,
                                                       std::size_t places = sample_places);

}  // namespace tarnwick
