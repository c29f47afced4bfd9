#pragma once

#include <cstdint>
#include <string_view>

#include "patch/block_fingerprint.hpp"
#include "patch/block_index.hpp"

namespace tarnwick {

// Builds a file's block index from its bytes as they are read, in pieces of any size, so
// that the publisher reads each file once and keeps no block in memory.
class BlockIndexWriter {
  public:
    explicit BlockIndexWriter(std::uint32_t block_size);

    void update(std::string_view bytes);
    // The index of every byte given so far.
    BlockIndex finish();

  private:
    void end_block();

    BlockIndex index_;
    BlockFingerprint strong_;
    std::uint32_t filled_ = 0;    // bytes of the current block
    std::uint32_t sum_ = 0;       // of its bytes
    std::uint32_t weighted_ = 0;  // of its bytes times their offsets in the block
};

}  // namespace tarnwick
