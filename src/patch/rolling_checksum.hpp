#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// The two sums of a piece of bytes that the weak checksum is made of, mod 2^32: the plain
// sum of its bytes and the sum of each byte times its offset in the piece (0 for the
// first). A block's sums follow from its pieces' (offset by where each piece starts), so
// the publisher, which reads a file in pieces, and the updater, which sums a whole block,
// share this one pass.
struct BlockSums {
    std::uint32_t sum = 0;
    std::uint32_t weighted = 0;
};

// Vectorised where the machine allows (every x86-64 does): this pass runs over every byte
// the publisher indexes and after every block the updater finds.
BlockSums block_sums(std::string_view bytes);

// The cheap checksum of a block that can be moved along a file one byte at a time: two
// sums of the block's bytes, the plain one and the one weighted by distance from the end,
// each kept to 16 bits. Finding a block at any offset costs two additions per byte instead
// of a pass over the whole block. The sums run on 32 bits and are cut only when read, which
// gives the same value since 2^16 divides 2^32.
class RollingChecksum {
  public:
    RollingChecksum() = default;
    explicit RollingChecksum(std::string_view block) { reset(block); }

    void reset(std::string_view block) {
        const BlockSums sums = block_sums(block);
        length_ = static_cast<std::uint32_t>(block.size());
        a_ = sums.sum;
        // Weighted by distance from the end: the sum of (length - offset) * byte.
        b_ = length_ * sums.sum - sums.weighted;
    }

    // Moves the block one byte on: `out` leaves at its front, `in` joins at its end.
    void roll(unsigned char out, unsigned char in) {
        a_ += std::uint32_t{in} - std::uint32_t{out};
        b_ += a_ - length_ * std::uint32_t{out};
    }

    std::uint32_t value() const { return (a_ & 0xffffu) | ((b_ & 0xffffu) << 16); }

    // The two sums and the block's length, for a search that rolls several offsets at once
    // and hands back the sums where it stopped. Only the low 16 bits of each sum count.
    std::uint32_t plain_sum() const { return a_; }
    std::uint32_t weighted_sum() const { return b_; }
    std::uint32_t length() const { return length_; }
    static RollingChecksum from_sums(std::uint32_t plain, std::uint32_t weighted,
                                     std::uint32_t length) {
        RollingChecksum sum;
        sum.a_ = plain;
        sum.b_ = weighted;
        sum.length_ = length;
        return sum;
    }

  private:
    std::uint32_t a_ = 0;
    std::uint32_t b_ = 0;
    std::uint32_t length_ = 0;
};

inline std::uint32_t weak_checksum(std::string_view block) {
    return RollingChecksum{block}.value();
}

}  // namespace tarnwick
