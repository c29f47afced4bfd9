#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/rolling_checksum.hpp"

namespace tarnwick {

// The weak checksums of an index's blocks as a filter that the scan asks at every byte of an
// old file whether a checksum may be one of them. Two bits per checksum, one in each half: a
// checksum that is listed always passes; one that is not passes the first half at most once in
// 64, both at most about once in 4000, and only then is the index itself searched. The second
// half is read only for what passes the first, so at every byte the scan reads from the
// first half alone: 64 to 128 bits per block, 256 KiB for a 2 GiB file, in the cache.
class ChecksumFilter {
  public:
    explicit ChecksumFilter(const std::vector<std::uint32_t>& listed);

    bool maybe_listed(std::uint32_t weak) const {
        return bit_set(first_bit(weak)) && bit_set(second_bit(weak));
    }

    // Moves `sum`, the checksum of the block at `at` in `bytes`, a byte at a time until the
    // filter passes it or it stands at `end` (whose block must still lie within `bytes`);
    // whether the filter passed it. `at` itself is not asked again. Where the processor can
    // (AVX2), eight offsets are rolled and asked at once.
    bool roll_to_pass(const unsigned char* bytes, std::size_t& at, std::size_t end,
                      RollingChecksum& sum) const;

    // Whether `roll_to_pass` may use AVX2 (on a processor that has it); lets a test run the
    // plain loop too.
    void allow_vectors(bool allowed) { vectors_ = allowed && vectors_available(); }
    static bool vectors_available();

  private:
    // A checksum's bit in each half, for a filter of 2^(32 - shift) bits per half.
    static constexpr std::uint32_t first_factor = 0x9E3779B1u;
    static std::uint32_t first_hash(std::uint32_t weak, std::uint32_t shift) {
        return (weak * first_factor) >> shift;
    }
    static std::uint32_t second_hash(std::uint32_t weak, std::uint32_t shift) {
        return (weak * 0x85EBCA77u + 0x27D4EB2Fu) >> shift;
    }
    std::uint32_t first_bit(std::uint32_t weak) const { return first_hash(weak, shift_); }
    std::uint32_t second_bit(std::uint32_t weak) const {
        return second_half_ + second_hash(weak, shift_);
    }
    bool bit_set(std::uint32_t bit) const { return (bits_[bit >> 6] >> (bit & 63)) & 1; }

    bool roll_plain(const unsigned char* bytes, std::size_t& at, std::size_t end,
                    RollingChecksum& sum) const;
    bool roll_vectors(const unsigned char* bytes, std::size_t& at, std::size_t end,
                      RollingChecksum& sum) const;

    std::vector<std::uint64_t> bits_;
    std::uint32_t shift_ = 32;
    std::uint32_t second_half_ = 0;  // where the second bits start
    bool vectors_ = false;
};

}  // namespace tarnwick
