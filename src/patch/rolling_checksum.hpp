#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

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
        a_ = 0;
        b_ = 0;
        length_ = static_cast<std::uint32_t>(block.size());
        std::uint32_t weight = length_;
        for (const char c : block) {
            const auto x = static_cast<unsigned char>(c);
            a_ += x;
            b_ += weight * x;
            --weight;
        }
    }

    // Moves the block one byte on: `out` leaves at its front, `in` joins at its end.
    void roll(unsigned char out, unsigned char in) {
        a_ += std::uint32_t{in} - std::uint32_t{out};
        b_ += a_ - length_ * std::uint32_t{out};
    }

    std::uint32_t value() const { return (a_ & 0xffffu) | ((b_ & 0xffffu) << 16); }

  private:
    std::uint32_t a_ = 0;
    std::uint32_t b_ = 0;
    std::uint32_t length_ = 0;
};

inline std::uint32_t weak_checksum(std::string_view block) {
    return RollingChecksum{block}.value();
}

}  // namespace tarnwick
