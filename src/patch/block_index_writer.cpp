#include "patch/block_index_writer.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick {

BlockIndexWriter::BlockIndexWriter(std::uint32_t block_size) { index_.block_size = block_size; }

void BlockIndexWriter::update(std::string_view bytes) {
    index_.file_size += bytes.size();
    while (!bytes.empty()) {
        const std::size_t take = std::min<std::size_t>(bytes.size(), index_.block_size - filled_);
        const std::string_view piece = bytes.substr(0, take);
        strong_.update(piece);
        // Locals, not members, so that the compiler may keep the sums in vector registers:
        // the bytes are chars, which could alias the members.
        const auto* bytes_in = reinterpret_cast<const unsigned char*>(piece.data());
        const std::uint32_t first = filled_;
        std::uint32_t sum = 0;
        std::uint32_t weighted = 0;
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(take); ++i) {
            sum += bytes_in[i];
            weighted += i * bytes_in[i];
        }
        sum_ += sum;
        weighted_ += weighted + first * sum;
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
    const Digest digest = strong_.finish();
    std::memcpy(entry.strong.data(), digest.data(), strong_digest_size);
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
