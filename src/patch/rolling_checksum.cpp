#include "patch/rolling_checksum.hpp"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwick {

namespace {

#ifdef __SSE2__
std::uint32_t lane(__m128i v, int i) {
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[i];
}
#endif

}  // namespace

BlockSums block_sums(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t done = 0;
    BlockSums sums;
#ifdef __SSE2__
    // SSE2 is part of every x86-64, so this needs no check of the CPU. 16 bytes at a time:
    // psadbw gives the chunk's plain sum; the bytes widened to 16 bits are added up column
    // by column (each column one offset in a chunk), and only every 128 chunks, before a
    // column can pass 32767, pmaddwd multiplies the columns by their offsets. What a
    // chunk's start adds, 16 * c * (sum of chunk c), comes from a running prefix: `before`
    // takes the total of the chunks so far once per chunk, so at the end it holds each
    // chunk's sum times the number of chunks after it. All of it wraps mod 2^32 like the
    // definition does.
    const std::size_t chunks = size / 16;
    if (chunks > 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i offsets_low = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i offsets_high = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
        __m128i total = zero;   // plain sums, in the low words of both halves
        __m128i before = zero;  // the running prefix of `total`
        __m128i inner = zero;   // the bytes times their offsets in their chunks
        for (std::size_t c = 0; c < chunks;) {
            const std::size_t stop = std::min(chunks, c + 128);
            __m128i columns_low = zero;
            __m128i columns_high = zero;
            for (; c < stop; ++c) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
                before = _mm_add_epi32(before, total);
                total = _mm_add_epi32(total, _mm_sad_epu8(v, zero));
                columns_low = _mm_add_epi16(columns_low, _mm_unpacklo_epi8(v, zero));
                columns_high = _mm_add_epi16(columns_high, _mm_unpackhi_epi8(v, zero));
            }
            inner = _mm_add_epi32(inner, _mm_add_epi32(_mm_madd_epi16(columns_low, offsets_low),
                                                       _mm_madd_epi16(columns_high, offsets_high)));
        }
        const std::uint32_t sum = lane(total, 0) + lane(total, 2);
        const std::uint32_t prefix = lane(before, 0) + lane(before, 2);
        const std::uint32_t in_chunks =
            lane(inner, 0) + lane(inner, 1) + lane(inner, 2) + lane(inner, 3);
        // prefix = sum over c of sum_c * (chunks - 1 - c), so the sum of c * sum_c is
        // (chunks - 1) * sum - prefix.
        const auto last = static_cast<std::uint32_t>(chunks - 1);
        sums.sum = sum;
        sums.weighted = 16 * (last * sum - prefix) + in_chunks;
        done = chunks * 16;
    }
#endif
    for (std::size_t i = done; i < size; ++i) {
        sums.sum += p[i];
        sums.weighted += static_cast<std::uint32_t>(i) * p[i];
    }
    return sums;
}

}  // namespace tarnwick
