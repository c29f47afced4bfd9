/*
 * Writes and reads the binary block index, chooses block sizes, and works out which bytes are left
 * to fetch. Both readers go through one header check, which ties the block count to the file size
 * and caps it before either derives a length from it. The full reader then demands that exact
 * length before it allocates or copies entries.
 */
#include "patch/block_index.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// The type of `value` sets how many bytes go out, lowest first: a 32-bit 0x0102 becomes 02 01 00
// 00.
template <class T>
void put(std::string& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
    }
}

// The caller must have checked that `sizeof(T)` bytes exist at `at`. The step through unsigned
// char keeps a byte of 0x80 or more from being sign-extended.
template <class T>
T get(std::string_view bytes, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

struct Header {
    std::uint32_t version = 0;
    std::uint32_t block_size = 0;
    std::uint64_t file_size = 0;
    std::uint32_t count = 0;
};

// The order of the checks matters: the size comes before the fields are read, and a block size of
// 0 is refused before block_count divides by it.
std::expected<Header, std::string> read_header(std::string_view bytes) {
    if (bytes.size() < block_index_header_size) {
        return std::unexpected("the index is " + std::to_string(bytes.size()) +
                               " bytes long, shorter than its header");
    }
    if (bytes.substr(0, 4) != block_index_magic) {
        return std::unexpected(std::string{"the index does not start with \"TWBI\""});
    }
    Header header{get<std::uint32_t>(bytes, 4), get<std::uint32_t>(bytes, 8),
                  get<std::uint64_t>(bytes, 12), get<std::uint32_t>(bytes, 20)};
    if (header.version != block_index_version) {
        return std::unexpected("index version " + std::to_string(header.version) +
                               " is not one this program reads");
    }
    if (header.block_size == 0 || header.block_size > largest_block_size) {
        return std::unexpected("block size " + std::to_string(header.block_size) +
                               " is outside 1 to " + std::to_string(largest_block_size));
    }
    const std::uint64_t expected = block_count(header.file_size, header.block_size);
    if (header.count != expected) {
        return std::unexpected("the index lists " + std::to_string(header.count) +
                               " blocks where its file size needs " + std::to_string(expected));
    }
    // The count already equals the computed one here, so this caps what the callers multiply and
    // allocate.
    if (header.count > most_blocks) {
        return std::unexpected("the index lists " + std::to_string(header.count) +
                               " blocks, more than " + std::to_string(most_blocks));
    }
    return header;
}

}  // namespace

std::uint64_t block_count(std::uint64_t file_size, std::uint32_t block_size) {
    // Rounds up without adding to `file_size` first, which could overflow: 10000 bytes in blocks
    // of 4096 give 2 + 1.
    return file_size / block_size + (file_size % block_size != 0 ? 1 : 0);
}

std::optional<std::uint32_t> block_size_for(std::uint64_t file_size, std::uint32_t preferred) {
    // A `preferred` of 0 becomes 1, so block_count never divides by zero here.
    std::uint64_t size = std::clamp<std::uint64_t>(preferred, 1, largest_block_size);
    while (block_count(file_size, static_cast<std::uint32_t>(size)) > most_blocks) {
        // 100 GiB at 64 KiB makes 1638400 blocks, over the 1048576 allowed; 128 KiB makes 819200.
        size *= 2;
        if (size > largest_block_size) return std::nullopt;
    }
    return static_cast<std::uint32_t>(size);
}

std::optional<std::uint32_t> chosen_block_size(std::uint64_t file_size) {
    for (std::uint32_t size = finest_block_size; size < default_block_size; size *= 2) {
        // 2 GiB in 8 KiB blocks is exactly 262144, still allowed; one byte more moves on to 16
        // KiB.
        if (block_count(file_size, size) <= most_fine_blocks) return size;
    }
    return block_size_for(file_size, default_block_size);
}

std::string block_index_bytes(const BlockIndex& index) {
    std::string out;
    out.reserve(block_index_header_size + index.blocks.size() * block_entry_size);
    out += block_index_magic;
    put(out, block_index_version);
    put(out, index.block_size);
    put(out, index.file_size);
    // The cast fixes the field at four bytes, whatever the width of size_t.
    put(out, static_cast<std::uint32_t>(index.blocks.size()));
    for (const auto& block : index.blocks) {
        put(out, block.weak);
        out.append(reinterpret_cast<const char*>(block.strong.data()), block.strong.size());
    }
    return out;
}

std::optional<std::uint64_t> block_index_length(std::string_view header,
                                                std::optional<std::uint64_t> listed_size) {
    // The cut lets a caller pass more than the header; a shorter input is refused by read_header.
    const auto read = read_header(header.substr(0, block_index_header_size));
    if (!read || (listed_size && read->file_size != *listed_size)) return std::nullopt;
    return block_index_header_size + std::uint64_t{read->count} * block_entry_size;
}

std::expected<BlockIndex, std::string> read_block_index(std::string_view bytes,
                                                        std::uint64_t listed_size) {
    auto header = read_header(bytes);
    if (!header) return std::unexpected(std::move(header.error()));
    if (header->file_size != listed_size) {
        return std::unexpected("the index describes a file of " +
                               std::to_string(header->file_size) + " bytes, the manifest lists " +
                               std::to_string(listed_size));
    }
    const std::uint64_t length =
        block_index_header_size + std::uint64_t{header->count} * block_entry_size;
    // An exact match here keeps every read in the loop below inside `bytes`, and the resize in
    // proportion to data that is really there.
    if (bytes.size() != length) {
        return std::unexpected("the index is " + std::to_string(bytes.size()) +
                               " bytes long where its " + std::to_string(header->count) +
                               " blocks need " + std::to_string(length));
    }
    BlockIndex index;
    index.block_size = header->block_size;
    index.file_size = header->file_size;
    index.blocks.resize(header->count);
    std::size_t at = block_index_header_size;
    for (auto& block : index.blocks) {
        block.weak = get<std::uint32_t>(bytes, at);
        std::memcpy(block.strong.data(), bytes.data() + at + 4, strong_digest_size);
        at += block_entry_size;
    }
    return index;
}

std::vector<ByteRange> missing_ranges(const BlockIndex& index, const std::vector<bool>& found,
                                      std::uint64_t longest) {
    std::vector<ByteRange> ranges;
    // True while the last range ends right before block `i`, so that it may grow.
    bool open = false;
    for (std::size_t i = 0; i < index.blocks.size(); ++i) {
        // Blocks past the end of `found` count as missing.
        if (i < found.size() && found[i]) {
            open = false;
            continue;
        }
        const std::uint64_t first = index.offset_of(i);
        const std::uint64_t last = first + index.length_of(i) - 1;
        // With blocks of 100 bytes and `longest` 300, block 3 would make 400, so it starts a new
        // range at 300.
        if (open && last + 1 - ranges.back().first <= longest) {
            ranges.back().last = last;
        } else {
            ranges.push_back({first, last});
            open = true;
        }
    }
    return ranges;
}

}  // namespace tarnwick
