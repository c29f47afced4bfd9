#include "patch/block_index_writer.hpp"

#include <algorithm>

#include "patch/rolling_checksum.hpp"

namespace tarnwick {

BlockIndexWriter::BlockIndexWriter(std::uint32_t block_size) { index_.block_size = block_size; }

void BlockIndexWriter::update(std::string_view bytes) {
    index_.file_size += bytes.size();
    while (!bytes.empty()) {
        const std::size_t take = std::min<std::size_t>(bytes.size(), index_.block_size - filled_);
        const std::string_view piece = bytes.substr(0, take);
        strong_.update(piece);
        const BlockSums sums = block_sums(piece);
        sum_ += sums.sum;
        weighted_ += sums.weighted + filled_ * sums.sum;
        filled_ += static_cast<std::uint32_t>(take);
        bytes.remove_prefix(take);
        if (filled_ == index_.block_size) end_block();
    }
}

void BlockIndexWriter::end_block() {
    // The rolling checksum's weighted sum counts each byte by its distance from the block's
    // end: length * sum - sum of offset * byte, the same value without knowing the length
    // before the block ends.
    const std::uint32_t distance_weighted = filled_ * sum_ - weighted_;
    BlockEntry entry;
    entry.weak = (sum_ & 0xffffu) | ((distance_weighted & 0xffffu) << 16);
    entry.strong = strong_.finish();
    index_.blocks.push_back(entry);
    filled_ = 0;
    sum_ = 0;
    weighted_ = 0;
}

BlockIndex BlockIndexWriter::finish() {
    if (filled_ > 0) end_block();
    BlockIndex done = std::move(index_);
    index_ = BlockIndex{};
    index_.block_size = done.block_size;
    return done;
}

}  // namespace tarnwick
