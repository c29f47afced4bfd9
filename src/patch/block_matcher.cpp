#include "patch/block_matcher.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

// Blocks of different bytes that share one weak checksum: a few happen by chance in a large
// index; more are an index made to hit at every byte. Such a checksum's blocks are left out
// (they are fetched), so that what a scan does at each byte stays bounded whatever the index
// holds; copies of one block (runs of zeros) share their fingerprint too and stay.
constexpr std::size_t most_alike = 8;

// The blocks of full length, by weak checksum, then fingerprint, then number (the last
// block, when shorter, is looked for apart). Blocks that share a checksum are found by their
// fingerprint in a binary search.
std::vector<std::pair<std::uint32_t, std::uint32_t>> full_blocks(const BlockIndex& index) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table;
    const std::size_t count = index.blocks.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (index.length_of(i) == index.block_size) {
            table.emplace_back(index.blocks[i].weak, static_cast<std::uint32_t>(i));
        }
    }
    std::sort(table.begin(), table.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        const auto& a_strong = index.blocks[a.second].strong;
        const auto& b_strong = index.blocks[b.second].strong;
        if (a_strong != b_strong) return a_strong < b_strong;
        return a.second < b.second;
    });
    // The groups kept move down in place: a large index's table is never held twice.
    std::size_t kept = 0;
    for (std::size_t from = 0; from < table.size();) {
        std::size_t to = from + 1;
        std::size_t distinct = 1;
        for (; to < table.size() && table[to].first == table[from].first; ++to) {
            if (index.blocks[table[to].second].strong !=
                index.blocks[table[to - 1].second].strong) {
                ++distinct;
            }
        }
        if (distinct <= most_alike) {
            kept = static_cast<std::size_t>(
                std::copy(table.begin() + from, table.begin() + to, table.begin() + kept) -
                table.begin());
        }
        from = to;
    }
    table.resize(kept);
    return table;
}

std::vector<std::uint32_t> weak_checksums(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& table) {
    std::vector<std::uint32_t> weak;
    weak.reserve(table.size());
    for (const auto& entry : table) weak.push_back(entry.first);
    return weak;
}

}  // namespace

BlockLookup::BlockLookup(const BlockIndex& index)
    : table(full_blocks(index)), filter(weak_checksums(table)) {
    full = table.empty() ? 0 : index.block_size;
}

BlockMatcher::BlockMatcher(const BlockIndex& index, Found found)
    : BlockMatcher(index, std::make_shared<const BlockLookup>(index), std::move(found)) {}

BlockMatcher::BlockMatcher(const BlockIndex& index, std::shared_ptr<const BlockLookup> lookup,
                           Found found)
    : index_(index),
      found_(std::move(found)),
      lookup_(std::move(lookup)),
      full_(lookup_->full),
      found_blocks_(index.blocks.size(), false) {
    unfound_full_ = lookup_->table.size();
    vain_budget_ = index.file_size + (std::uint64_t{64} << 20);
}

std::expected<bool, std::string> BlockMatcher::try_block(std::size_t at, std::uint32_t weak) {
    const auto& table = lookup_->table;
    auto [from, to] =
        std::equal_range(table.begin(), table.end(), std::pair{weak, std::uint32_t{0}},
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (from == to) return false;  // the filter's false hit
    // A hit on blocks that were all found already is still checked: a file holds runs of
    // one block (zeros above all), and a run recognised as such is passed a block at a time
    // instead of a byte at a time, each byte a search of the table.
    const std::string_view block{window_.data() + at, full_};
    const Fingerprint digest = block_fingerprint(block);
    const auto strong_of = [&](const auto& entry) -> const Fingerprint& {
        return index_.blocks[entry.second].strong;
    };
    const auto first = std::partition_point(
        from, to, [&](const auto& entry) { return strong_of(entry) < digest; });
    const auto last = std::partition_point(
        first, to, [&](const auto& entry) { return !(digest < strong_of(entry)); });
    if (first == last) {
        // A hit costs its lookups besides its digest: small blocks are charged as 1 KiB.
        const std::uint64_t cost = std::max<std::uint64_t>(full_, 1024);
        if (vain_budget_ < cost) {
            unfound_full_ = 0;  // nothing more is looked for
        } else {
            vain_budget_ -= cost;
        }
        return false;
    }
    // Blocks of the same bytes are found together, so the first tells for all of them.
    if (found_blocks_[first->second]) return true;
    for (auto it = first; it != last; ++it) {
        found_blocks_[it->second] = true;
        --unfound_full_;
        if (auto told = found_(it->second, block); !told) return std::unexpected(told.error());
    }
    return true;
}

std::expected<void, std::string> BlockMatcher::scan() {
    const std::size_t size = window_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(window_.data());
    while (full_ > 0 && unfound_full_ > 0) {
        if (!summed_) {
            if (at_ + full_ > size) break;
            sum_.reset(std::string_view{window_.data() + at_, full_});
            summed_ = true;
            checked_ = false;
        }
        if (!checked_) {
            const std::uint32_t weak = sum_.value();
            if (lookup_->filter.maybe_listed(weak)) {
                auto matched = try_block(at_, weak);
                if (!matched) return std::unexpected(matched.error());
                if (*matched) {
                    at_ += full_;
                    summed_ = false;
                    continue;
                }
            }
            checked_ = true;
        }
        // The hot loop: move on until the filter passes a checksum or the window ends.
        const std::size_t end = size - full_;  // the last position with a full block
        const bool hit = lookup_->filter.roll_to_pass(bytes, at_, end, sum_);
        if (!hit) break;
        checked_ = false;
    }
    if (full_ == 0 || unfound_full_ == 0) {
        // Nothing left to look for at every byte: only the window's tail is still needed,
        // for the last block.
        const std::size_t keep = index_.block_size;
        if (size > keep) at_ = std::max(at_, size - keep);
        summed_ = false;
    }
    return {};
}

std::expected<void, std::string> BlockMatcher::feed(std::string_view bytes) {
    window_.append(bytes);
    if (auto scanned = scan(); !scanned) return scanned;
    // Only bytes from the scan position on are needed again: fewer than a block.
    if (at_ > 0) {
        window_.erase(0, at_);
        at_ = 0;
    }
    return {};
}

void BlockMatcher::restart() {
    window_.clear();
    at_ = 0;
    summed_ = false;
    checked_ = false;
}

void BlockMatcher::mark_found(const std::vector<bool>& found) {
    for (const auto& [weak, block] : lookup_->table) {
        if (block < found.size() && found[block] && !found_blocks_[block]) {
            found_blocks_[block] = true;
            --unfound_full_;
        }
    }
    const std::size_t count = found_blocks_.size();
    if (count > 0 && count <= found.size() && found[count - 1]) found_blocks_[count - 1] = true;
}

std::expected<void, std::string> BlockMatcher::finish() {
    const std::size_t count = index_.blocks.size();
    if (count == 0) return {};
    const std::size_t last = count - 1;
    const auto length = static_cast<std::size_t>(index_.length_of(last));
    if (length == index_.block_size || found_blocks_[last]) return {};
    // The window ends where the old file ends; the bytes before a match's end are gone.
    if (window_.size() - at_ < length) return {};
    const std::string_view tail{window_.data() + window_.size() - length, length};
    if (weak_checksum(tail) != index_.blocks[last].weak) return {};
    if (block_fingerprint(tail) != index_.blocks[last].strong) return {};
    found_blocks_[last] = true;
    return found_(static_cast<std::uint32_t>(last), tail);
}

}  // namespace tarnwick
