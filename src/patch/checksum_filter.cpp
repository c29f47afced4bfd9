#include "patch/checksum_filter.hpp"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) && defined(__GNUC__)
#define TARNWICK_AVX2 1
#include <immintrin.h>
#endif

namespace tarnwick {

ChecksumFilter::ChecksumFilter(const std::vector<std::uint32_t>& listed)
    : vectors_(vectors_available()) {
    const std::uint64_t bits = std::max<std::uint64_t>(
        std::uint64_t{1} << 16, std::bit_ceil(std::uint64_t{listed.size()} * 64));
    shift_ = 32 - static_cast<std::uint32_t>(std::countr_zero(bits));
    second_half_ = static_cast<std::uint32_t>(bits);
    bits_.assign(2 * bits / 64, 0);
    for (const std::uint32_t weak : listed) {
        for (const std::uint32_t bit : {first_bit(weak), second_bit(weak)}) {
            bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
    }
}

bool ChecksumFilter::roll_to_pass(const unsigned char* bytes, std::size_t& at, std::size_t end,
                                  RollingChecksum& sum) const {
    if (vectors_ && roll_vectors(bytes, at, end, sum)) return true;
    return roll_plain(bytes, at, end, sum);
}

// Everything the loop touches is in locals: the bytes are chars, which may alias any
// member, so members would be stored and loaded again at every byte.
bool ChecksumFilter::roll_plain(const unsigned char* bytes, std::size_t& at_io, std::size_t end,
                                RollingChecksum& sum_io) const {
    const std::size_t full = sum_io.length();
    const std::uint64_t* bits = bits_.data();
    const std::uint32_t shift = shift_;
    const std::uint32_t second_half = second_half_;
    auto set = [bits](std::uint32_t bit) { return (bits[bit >> 6] >> (bit & 63)) & 1; };
    RollingChecksum sum = sum_io;
    std::size_t at = at_io;
    bool passed = false;
    while (at < end) {
        sum.roll(bytes[at], bytes[at + full]);
        ++at;
        const std::uint32_t weak = sum.value();
        if (set(first_hash(weak, shift)) && set(second_half + second_hash(weak, shift))) {
            passed = true;
            break;
        }
    }
    sum_io = sum;
    at_io = at;
    return passed;
}

#ifdef TARNWICK_AVX2

bool ChecksumFilter::vectors_available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

namespace {

// Each 16-bit lane plus all lanes before it.
__attribute__((target("avx2"))) inline __m128i prefix_sums(__m128i v) {
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

// The last 16-bit lane in every lane.
__attribute__((target("avx2"))) inline __m128i last_lane(__m128i v) {
    v = _mm_shufflehi_epi16(v, 0xFF);
    return _mm_unpackhi_epi64(v, v);
}

}  // namespace

// Eight offsets at a time. The checksum only reads the low 16 bits of its two sums, and
// those follow from the low 16 bits of what is added, so the sums run in 16-bit lanes: the
// plain sum at offset k of the eight is the one before plus the prefix of (in - out), the
// weighted one the one before plus the prefix of (plain - length * out). The first filter
// bit of all eight is fetched at once (the filter's 64-bit words read as 32-bit ones, which
// on x86 hold the same bits); the second only for those that pass the first, in order.
// Stops before `end` when fewer than eight offsets are left; the plain loop does the rest.
__attribute__((target("avx2"))) bool ChecksumFilter::roll_vectors(const unsigned char* bytes,
                                                                  std::size_t& at_io,
                                                                  std::size_t end,
                                                                  RollingChecksum& sum_io) const {
    const std::size_t full = sum_io.length();
    const auto* words = reinterpret_cast<const int*>(bits_.data());
    const __m128i zero = _mm_setzero_si128();
    const __m128i length = _mm_set1_epi16(static_cast<short>(full & 0xffff));
    const __m256i first_factors = _mm256_set1_epi32(static_cast<int>(first_factor));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(shift_));
    const __m256i low_five = _mm256_set1_epi32(31);
    __m128i plain = _mm_set1_epi16(static_cast<short>(sum_io.plain_sum() & 0xffff));
    __m128i weighted = _mm_set1_epi16(static_cast<short>(sum_io.weighted_sum() & 0xffff));
    std::size_t at = at_io;
    bool passed = false;
    std::size_t lane = 7;
    __m128i plains = plain;
    __m128i weighteds = weighted;
    while (at + 8 <= end) {
        const __m128i out =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at)), zero);
        const __m128i in = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at + full)), zero);
        plains = _mm_add_epi16(plain, prefix_sums(_mm_sub_epi16(in, out)));
        weighteds = _mm_add_epi16(weighted,
                                  prefix_sums(_mm_sub_epi16(plains, _mm_mullo_epi16(out, length))));
        const __m256i weak = _mm256_set_m128i(_mm_unpackhi_epi16(plains, weighteds),
                                              _mm_unpacklo_epi16(plains, weighteds));
        const __m256i bit = _mm256_srl_epi32(_mm256_mullo_epi32(weak, first_factors), shift);
        const __m256i word = _mm256_i32gather_epi32(words, _mm256_srli_epi32(bit, 5), 4);
        const __m256i set =
            _mm256_slli_epi32(_mm256_srlv_epi32(word, _mm256_and_si256(bit, low_five)), 31);
        auto first = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(set)));
        if (first != 0) [[unlikely]] {
            alignas(32) std::uint32_t weaks[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(weaks), weak);
            while (first != 0) {
                const auto k = static_cast<std::size_t>(std::countr_zero(first));
                first &= first - 1;
                if (bit_set(second_bit(weaks[k]))) {
                    lane = k;
                    passed = true;
                    break;
                }
            }
            if (passed) {
                at += lane + 1;
                break;
            }
        }
        plain = last_lane(plains);
        weighted = last_lane(weighteds);
        at += 8;
    }
    if (at != at_io) {
        alignas(16) std::uint16_t plain_lanes[8];
        alignas(16) std::uint16_t weighted_lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(plain_lanes), plains);
        _mm_store_si128(reinterpret_cast<__m128i*>(weighted_lanes), weighteds);
        sum_io =
            RollingChecksum::from_sums(plain_lanes[lane], weighted_lanes[lane], sum_io.length());
    }
    at_io = at;
    return passed;
}

#else

bool ChecksumFilter::vectors_available() { return false; }

bool ChecksumFilter::roll_vectors(const unsigned char*, std::size_t&, std::size_t,
                                  RollingChecksum&) const {
    return false;
}

#endif

}  // namespace tarnwick
