#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

inline constexpr std::size_t fingerprint_size = 16;
using Fingerprint = std::array<unsigned char, fingerprint_size>;

// The strong digest of a block in a block index: 128 bits that tell two blocks apart after
// their rolling checksums agreed. It is built for speed (several times SHA-256's, even with
// the CPU's SHA instructions), because the publisher takes one of every block of every large
// file and the updater one of every checksum hit, both on top of a pass at disk speed.
//
// It does not resist a collision made on purpose, and need not: it only picks which bytes of an
// old local copy may stand for a block. The whole file's SHA-256 from the manifest still judges
// the assembled file, so a forged or unlucky match costs nothing but the fallback to a whole
// download. Two blocks that nobody chose share a fingerprint with odds of about 2^-64 at worst
// (a difference can vanish only where one lane folds two values onto one), and the weak
// checksums must have agreed first.
//
// Four independent 64-bit lanes take the input 32 bytes at a time, one 8-byte word each,
// so that a CPU runs the four multiplications of a round side by side. Each round folds the
// 128-bit product of (lane ^ word) and the lane's own odd constant into 64 bits (high half
// xor low half). The end mixes the length and all four lanes into two halves of 64 bits,
// each in its own order and with its own constants. A short last round is padded with zero
// bytes; the length then tells "ab" from "ab\0". Words are read little-endian on every
// machine, so the value is the same on every platform and compiler.
class BlockFingerprint {
  public:
    BlockFingerprint() { start(); }

    // Takes the next bytes; pieces may have any size, the value depends only on the bytes.
    void update(std::string_view bytes);
    // The fingerprint of every byte given since construction or the last `finish`, which
    // starts the next one afresh.
    Fingerprint finish();

  private:
    void start();

    std::array<std::uint64_t, 4> lanes_{};
    std::array<unsigned char, 32> pending_{};  // the start of a round not yet complete
    std::size_t pending_size_ = 0;
    std::uint64_t length_ = 0;
};

// The fingerprint of one block in memory: the same value as `BlockFingerprint` gives for
// the same bytes fed in any pieces.
Fingerprint block_fingerprint(std::string_view block);

}  // namespace tarnwick
