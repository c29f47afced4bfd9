// The block index reader over arbitrary bytes, as a hostile or broken update host may send
// them: every input is answered with an index or one line of reason, never a crash or a
// read past the input; an index it accepts is the one its own writer gives back byte for
// byte, the ranges planned from it stay inside the file, in order, covering exactly the
// blocks not found, and a scan against it of an old copy (the input itself, in pieces)
// hands on only blocks of the index's length and digest, each once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "patch/block_fingerprint.hpp"
#include "patch/block_index.hpp"
#include "patch/block_matcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes{reinterpret_cast<const char*>(data), size};
    // The size the manifest lists: the index's own when it has a header, so that the
    // reader's other checks are reached; otherwise a size from the input's first bytes.
    std::uint64_t listed = 0;
    if (size >= 20) std::memcpy(&listed, data + 12, sizeof listed);
    const auto index = tarnwick::read_block_index(bytes, listed);
    if (!index) {
        if (index.error().empty() || index.error().find('\n') != std::string::npos) std::abort();
        return 0;
    }
    if (tarnwick::block_index_bytes(*index) != bytes) std::abort();
    if (tarnwick::block_index_length(bytes) != size) std::abort();

    std::vector<bool> found(index->blocks.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        found[i] = ((data[i % size] >> (i % 8)) & 1) != 0;
    }
    const std::uint64_t longest = std::uint64_t{1} + data[size - 1] * std::uint64_t{1000};
    const auto ranges = tarnwick::missing_ranges(*index, found, longest);
    std::vector<bool> covered(found.size(), false);
    std::uint64_t end = 0;
    for (const auto& range : ranges) {
        if (range.first > range.last || range.last >= index->file_size) std::abort();
        if (range.first < end) std::abort();
        if (range.first % index->block_size != 0) std::abort();
        const std::uint64_t length = range.last - range.first + 1;
        if (length > longest && length > index->block_size) std::abort();
        for (std::uint64_t at = range.first; at <= range.last; at += index->block_size) {
            covered[at / index->block_size] = true;
        }
        end = range.last + 1;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (covered[i] == found[i]) std::abort();
    }

    std::vector<bool> told(index->blocks.size(), false);
    tarnwick::BlockMatcher matcher{
        *index,
        [&](std::uint32_t block, std::string_view piece) -> std::expected<void, std::string> {
            if (block >= told.size() || told[block]) std::abort();
            told[block] = true;
            if (piece.size() != index->length_of(block)) std::abort();
            if (tarnwick::block_fingerprint(piece) != index->blocks[block].strong) std::abort();
            return {};
        }};
    const std::size_t piece = 1 + data[0] % 64;
    for (std::size_t at = 0; at < size; at += piece) {
        if (!matcher.feed(bytes.substr(at, piece))) std::abort();
    }
    if (!matcher.finish()) std::abort();
    if (matcher.found() != told) std::abort();
    return 0;
}
