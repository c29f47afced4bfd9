#include "patch/block_fingerprint.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarnwick {

namespace {

constexpr std::size_t round_size = 32;

// g++ and MinGW both have it; `__extension__` keeps -Wpedantic quiet about a type that
// ISO C++ lacks.
__extension__ using uint128 = unsigned __int128;

// Arbitrary odd constants, about half of their bits set, none alike: the seeds the lanes
// start from, the multipliers of the lanes' rounds, and the two of the end.
constexpr std::uint64_t seed[4] = {0xCE2A473FA9A8D265u, 0xCC8D2DCA0D802B77u, 0xEA96A91C4DE3BE09u,
                                   0xE8AC2677E00729DBu};
constexpr std::uint64_t multiplier[4] = {0x938F2AC3E58A1707u, 0xEE20A29983A3CDDBu,
                                         0xC4F12F337C135447u, 0xA85B01B25CCE30BBu};
constexpr std::uint64_t end_low = 0x8D52F8EE8890F1D7u;
constexpr std::uint64_t end_high = 0xB3672D949E8C541Bu;

// The 128-bit product folded to 64 bits: every bit of `x` reaches the high half, which the
// low half alone would not give (its bit k sees only the bits of `x` up to k).
inline std::uint64_t fold(std::uint64_t x, std::uint64_t k) {
    const uint128 product = static_cast<uint128>(x) * k;
    return static_cast<std::uint64_t>(product ^ (product >> 64));
}

inline std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
}

// Runs `rounds` whole rounds of 32 bytes from `p`. The lanes are copied into locals: the
// input is chars, which may alias anything, so the compiler would otherwise store and load
// the lanes again at every word. Kept out of line because g++ 12, once it is inlined,
// passes the 128-bit products through the stack, which costs the loop a sixth of its speed.
[[gnu::noinline]] void absorb(std::array<std::uint64_t, 4>& lanes, const unsigned char* p,
                              std::size_t rounds) {
    std::uint64_t l0 = lanes[0], l1 = lanes[1], l2 = lanes[2], l3 = lanes[3];
    for (; rounds > 0; --rounds, p += round_size) {
        l0 = fold(l0 ^ load_word(p), multiplier[0]);
        l1 = fold(l1 ^ load_word(p + 8), multiplier[1]);
        l2 = fold(l2 ^ load_word(p + 16), multiplier[2]);
        l3 = fold(l3 ^ load_word(p + 24), multiplier[3]);
    }
    lanes = {l0, l1, l2, l3};
}

// The value of lanes that have taken every whole round, the `tail_size` bytes after them
// (fewer than a round) and `length` bytes in all.
Fingerprint conclude(std::array<std::uint64_t, 4> lanes, const unsigned char* tail,
                     std::size_t tail_size, std::uint64_t length) {
    if (tail_size > 0) {
        unsigned char last[round_size] = {};
        std::memcpy(last, tail, tail_size);
        absorb(lanes, last, 1);
    }
    std::uint64_t low = fold(length ^ end_low, end_high);
    std::uint64_t high = fold(length ^ end_high, end_low);
    for (std::size_t i = 0; i < 4; ++i) {
        low = fold(low ^ lanes[i], end_low);
        high = fold(high ^ lanes[3 - i], end_high);
    }
    Fingerprint out;
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(low >> (8 * i));
        out[8 + i] = static_cast<unsigned char>(high >> (8 * i));
    }
    return out;
}

}  // namespace

void BlockFingerprint::start() {
    lanes_ = {seed[0], seed[1], seed[2], seed[3]};
    pending_size_ = 0;
    length_ = 0;
}

void BlockFingerprint::update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    if (size == 0) return;
    length_ += size;
    if (pending_size_ > 0) {
        const std::size_t take = std::min(size, round_size - pending_size_);
        std::memcpy(pending_.data() + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        size -= take;
        if (pending_size_ < round_size) return;
        absorb(lanes_, pending_.data(), 1);
        pending_size_ = 0;
    }
    absorb(lanes_, p, size / round_size);
    pending_size_ = size % round_size;
    if (pending_size_ > 0) std::memcpy(pending_.data(), p + size - pending_size_, pending_size_);
}

Fingerprint BlockFingerprint::finish() {
    const Fingerprint value = conclude(lanes_, pending_.data(), pending_size_, length_);
    start();
    return value;
}

Fingerprint block_fingerprint(std::string_view block) {
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    const std::size_t rounds = block.size() / round_size;
    std::array<std::uint64_t, 4> lanes = {seed[0], seed[1], seed[2], seed[3]};
    absorb(lanes, p, rounds);
    return conclude(lanes, p + rounds * round_size, block.size() % round_size, block.size());
}

}  // namespace tarnwick
