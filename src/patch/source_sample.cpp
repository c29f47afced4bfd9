/*
 * Counts the blocks of an index that turn up in a few short ranges of a local file. One matcher
 * serves all the ranges, and its callback only counts. A file short enough takes the branch that
 * reads everything and returns early.
 */
#include "patch/source_sample.hpp"

#include <algorithm>
#include <utility>

namespace tarnwick {

std::expected<std::size_t, std::string> sampled_blocks(const BlockIndex& index,
                                                       std::shared_ptr<const BlockLookup> lookup,
                                                       const FileReader& file, std::size_t places) {
    std::size_t count = 0;
    BlockMatcher matcher{index, std::move(lookup), [&count](std::uint32_t, std::string_view) {
                             ++count;
                             return std::expected<void, std::string>{};
                         }};
    const std::uint64_t size = file.size();
    const std::uint64_t length = std::uint64_t{index.block_size} * 2;
    // At least two, since the spacing below divides by places - 1. With 512 KiB blocks a place is
    // 1 MiB, so 16 places become 4.
    places = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, std::min<std::uint64_t>(places, sample_reads / length)));
    const auto feed_range = [&](std::uint64_t from,
                                std::uint64_t bytes) -> std::expected<void, std::string> {
        std::expected<void, std::string> fed;
        auto read = file.read(from, bytes, [&](std::string_view chunk) {
            if (fed) fed = matcher.feed(chunk);
        });
        if (!read) return std::unexpected(to_string(read.error()));
        return fed;
    };
    if (size <= places * length * 2) {
        if (auto fed = feed_range(0, size); !fed) return std::unexpected(std::move(fed.error()));
        if (auto finished = matcher.finish(); !finished)
            return std::unexpected(std::move(finished.error()));
        return count;
    }
    // Places from the very start to the very end: a file's head and tail are where an
    // archive that grew or shrank is most alike.
    for (std::size_t i = 0; i < places; ++i) {
        // Dividing first rounds the step down, so the last place ends at most places - 2 bytes
        // before the file's end and never beyond it.
        const std::uint64_t from = (size - length) / (places - 1) * i;
        // The places do not adjoin, so no block may be matched across two of them.
        matcher.restart();
        if (auto fed = feed_range(from, length); !fed)
            return std::unexpected(std::move(fed.error()));
    }
    return count;
}

}  // namespace tarnwick
