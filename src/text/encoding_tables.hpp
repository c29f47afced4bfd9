#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "text/encodings.hpp"

// The decoders' tables, generated into encoding_tables.cpp by tools/gen_encoding_tables.py.
namespace tarnwick {

struct EncodingLabel {
    std::string_view label;  // lower case
    Encoding encoding;
};

// Every label of every encoding, sorted by label.
std::span<const EncodingLabel> encoding_labels();

// The 128 code points of a single-byte encoding's index (pointer = byte - 0x80), 0 where
// the index has no entry; null for encodings that are not single-byte.
const std::uint16_t* single_byte_index(Encoding encoding);

// A multi-byte index: code points by pointer, stored as 16 bits. Code points above U+FFFF
// only occur in plane 2 and are marked by a bit in `plane2`.
struct CodePointIndex {
    std::uint32_t first;               // the lowest pointer of the index
    std::uint32_t size;                // pointers first .. first + size - 1 are stored
    const std::uint16_t* code_points;  // 0: no code point for that pointer
    const std::uint8_t* plane2;        // null when the index stays in the BMP

    // The index code point for a pointer, or empty when the index has none.
    std::optional<char32_t> at(std::uint32_t pointer) const {
        if (pointer < first || pointer - first >= size) return std::nullopt;
        const std::uint32_t offset = pointer - first;
        const char32_t low = code_points[offset];
        if (low == 0) return std::nullopt;
        if (plane2 != nullptr && (plane2[offset / 8] >> (offset % 8) & 1) != 0) {
            return 0x20000 | low;
        }
        return low;
    }
};

extern const CodePointIndex index_big5;
extern const CodePointIndex index_euc_kr;
extern const CodePointIndex index_gb18030;
extern const CodePointIndex index_jis0208;
extern const CodePointIndex index_jis0212;

// The four-byte gb18030 ranges: from `pointer` on, code points count up from `code_point`.
struct Gb18030Range {
    std::uint32_t pointer;
    std::uint32_t code_point;
};

// Sorted by pointer; the first starts at pointer 0.
std::span<const Gb18030Range> gb18030_ranges();

}  // namespace tarnwick
