#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/block_fingerprint.hpp"

namespace tarnwick {

// A file's block index lets an updater that holds an older version find, anywhere in it,
// the blocks the new version is made of, and fetch only the rest. Little-endian:
//   "TWBI", u32 version (2), u32 block size, u64 file size, u32 block count,
//   then per block: u32 rolling checksum, the block's 16-byte fingerprint
//   (patch/block_fingerprint.hpp).
// Every block but the last is `block_size` long; the last holds what is left.
// Version 1 held the first 16 bytes of each block's SHA-256 where the fingerprint now
// stands; it is refused like any unknown version, and the updater then fetches the whole
// file, as it does for any index it cannot use.
inline constexpr std::string_view block_index_magic = "TWBI";
inline constexpr std::uint32_t block_index_version = 2;
inline constexpr std::size_t block_index_header_size = 24;
inline constexpr std::size_t block_entry_size = 20;
inline constexpr std::size_t strong_digest_size = fingerprint_size;

// 64 KiB keeps the index of a 20 GiB file near 6.5 MiB while a 64 KiB change costs at most
// two blocks of download: the coarsest block the publisher picks unless a file is huge.
inline constexpr std::uint32_t default_block_size = std::uint32_t{64} << 10;
// The finest: a small edit costs two blocks of 8 KiB, not two of 64 KiB, and the index is a
// quarter percent of its file.
inline constexpr std::uint32_t finest_block_size = std::uint32_t{8} << 10;
// Blocks finer than `default_block_size` stop here: the index of a file of up to 2 GiB, the
// blocks read from it and the scan's table stay near 20 MiB in the updater's memory.
inline constexpr std::uint32_t most_fine_blocks = std::uint32_t{1} << 18;
inline constexpr std::uint32_t largest_block_size = std::uint32_t{16} << 20;
// An index never holds more blocks than this (20 MiB of entries): a larger file gets larger
// blocks, so that the index and the table of its checksums stay small in memory.
inline constexpr std::uint32_t most_blocks = std::uint32_t{1} << 20;

struct BlockEntry {
    std::uint32_t weak = 0;
    Fingerprint strong{};
    friend bool operator==(const BlockEntry&, const BlockEntry&) = default;
};

struct BlockIndex {
    std::uint32_t block_size = default_block_size;
    std::uint64_t file_size = 0;
    std::vector<BlockEntry> blocks;

    std::uint64_t offset_of(std::size_t block) const {
        return static_cast<std::uint64_t>(block) * block_size;
    }
    std::uint64_t length_of(std::size_t block) const {
        const std::uint64_t offset = offset_of(block);
        return file_size - offset < block_size ? file_size - offset : block_size;
    }
    friend bool operator==(const BlockIndex&, const BlockIndex&) = default;
};

// How many blocks of `block_size` a file of `file_size` bytes has.
std::uint64_t block_count(std::uint64_t file_size, std::uint32_t block_size);

// The block size the publisher uses for a file: `preferred`, doubled until the file has at
// most `most_blocks` blocks (never beyond `largest_block_size`); nothing when even that
// leaves too many blocks.
std::optional<std::uint32_t> block_size_for(std::uint64_t file_size, std::uint32_t preferred);

// The block size the publisher picks for a file of `file_size` bytes when none is set: the
// finest from `finest_block_size` up to `default_block_size` that leaves at most
// `most_fine_blocks` blocks, else what block_size_for gives from `default_block_size`.
// Indexes of any block size are read alike: an updater needs nothing new to use them.
std::optional<std::uint32_t> chosen_block_size(std::uint64_t file_size);

// The index's bytes.
std::string block_index_bytes(const BlockIndex& index);

// The whole length of an index whose first `block_index_header_size` bytes are `header`, as
// its block count says; nothing when the header is not one of an index (of a file of
// `listed_size` bytes, when given). Lets a download stop at once when a server sends more
// than that, or something else.
std::optional<std::uint64_t> block_index_length(
    std::string_view header, std::optional<std::uint64_t> listed_size = std::nullopt);

// Reads an index for a file the manifest lists with `listed_size` bytes. Refuses, with the
// reason, anything inconsistent: another magic or version, a block size of 0 or above
// `largest_block_size`, a block count that is not the one of its file size or above
// `most_blocks`, a file size other than the listed one, missing or trailing bytes.
std::expected<BlockIndex, std::string> read_block_index(std::string_view bytes,
                                                        std::uint64_t listed_size);

// An inclusive range of bytes, as a Range request names it.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The byte ranges of the blocks not `found`, neighbouring blocks merged into one range of at
// most `longest` bytes (at least one block, however small `longest` is), in file order.
std::vector<ByteRange> missing_ranges(const BlockIndex& index, const std::vector<bool>& found,
                                      std::uint64_t longest);

}  // namespace tarnwick
