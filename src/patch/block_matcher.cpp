#include "patch/block_matcher.hpp"

#include <algorithm>
#include <bit>

namespace tarnwick {

namespace {

bool strong_equal(const Fingerprint& fingerprint, const BlockEntry& entry) {
    return fingerprint == entry.strong;
}

}  // namespace

BlockMatcher::BlockMatcher(const BlockIndex& index, Found found)
    : index_(index), found_(std::move(found)), found_blocks_(index.blocks.size(), false) {
    const std::size_t count = index.blocks.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (index.length_of(i) == index.block_size) {
            table_.emplace_back(index.blocks[i].weak, static_cast<std::uint32_t>(i));
        }
    }
    std::sort(table_.begin(), table_.end());
    unfound_full_ = table_.size();
    full_ = table_.empty() ? 0 : index.block_size;
    vain_budget_ = index.file_size + (std::uint64_t{64} << 20);
    // 64 to 128 bits per block, two set by each: a false hit (and its search of the table)
    // at about one byte in 1000, while the filter of a 2 GiB file (256 KiB) stays in the
    // cache for the look-up at every byte.
    const std::uint64_t bits = std::max<std::uint64_t>(
        std::uint64_t{1} << 16, std::bit_ceil(std::uint64_t{table_.size()} * 64));
    filter_shift_ = 32 - static_cast<std::uint32_t>(std::countr_zero(bits));
    filter_.assign(bits / 64, 0);
    for (const auto& [weak, block] : table_) {
        for (const std::uint32_t bit :
             {first_bit(weak, filter_shift_), second_bit(weak, filter_shift_)}) {
            filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
    }
}

std::expected<bool, std::string> BlockMatcher::try_block(std::size_t at, std::uint32_t weak) {
    auto [from, to] =
        std::equal_range(table_.begin(), table_.end(), std::pair{weak, std::uint32_t{0}},
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (from == to) return false;  // the filter's false hit
    // A hit on blocks that were all found already is still checked: a file holds runs of
    // one block (zeros above all), and a run recognised as such is passed a block at a time
    // instead of a byte at a time, each byte a search of the table.
    const std::string_view block{window_.data() + at, full_};
    const Fingerprint digest = block_fingerprint(block);
    bool matched = false;
    for (auto it = from; it != to; ++it) {
        if (!strong_equal(digest, index_.blocks[it->second])) continue;
        matched = true;
        if (found_blocks_[it->second]) continue;
        found_blocks_[it->second] = true;
        --unfound_full_;
        if (auto told = found_(it->second, block); !told) return std::unexpected(told.error());
    }
    if (!matched) {
        if (vain_budget_ < full_) {
            unfound_full_ = 0;  // nothing more is looked for
        } else {
            vain_budget_ -= full_;
        }
    }
    return matched;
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
            if (maybe_listed(weak)) {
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
        // The hot loop: move on a byte at a time until the filter hits or the window ends.
        // Everything it touches is copied into locals first: the bytes are chars, which may
        // alias any member, so members would be stored and loaded again at every byte.
        const std::size_t end = size - full_;  // the last position with a full block
        const std::size_t full = full_;
        const std::uint64_t* filter = filter_.data();
        const std::uint32_t shift = filter_shift_;
        RollingChecksum sum = sum_;
        std::size_t at = at_;
        bool hit = false;
        while (at < end) {
            sum.roll(bytes[at], bytes[at + full]);
            ++at;
            const std::uint32_t weak = sum.value();
            if (bit_set(filter, first_bit(weak, shift)) &&
                bit_set(filter, second_bit(weak, shift))) {
                hit = true;
                break;
            }
        }
        sum_ = sum;
        at_ = at;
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
    if (!strong_equal(block_fingerprint(tail), index_.blocks[last])) return {};
    found_blocks_[last] = true;
    return found_(static_cast<std::uint32_t>(last), tail);
}

}  // namespace tarnwick
