#include "patch/striped_scan.hpp"

#include <algorithm>
#include <thread>

#include "support/interrupt.hpp"

namespace tarnwick {

namespace {

constexpr std::uint64_t scan_slice = std::uint64_t{256} << 10;

}  // namespace

std::size_t default_scan_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

StripedScan::StripedScan(const BlockIndex& index, const FileReader& file, BlockMatcher::Found found,
                         std::uint64_t stripe, Scanned scanned,
                         std::shared_ptr<const BlockLookup> lookup, std::vector<bool> found_before)
    : index_(index),
      file_(file),
      found_(std::move(found)),
      scanned_(std::move(scanned)),
      lookup_(lookup ? std::move(lookup) : std::make_shared<const BlockLookup>(index)),
      // A stripe holds a few blocks, or its overlap with the next would be most of its work.
      stripe_(std::max(stripe, std::uint64_t{index.block_size} * 4)),
      // The last stripe is at least a whole one, which also holds a short last block whole.
      stripes_(std::max<std::uint64_t>(1, file.size() / stripe_)),
      taken_(index.blocks.size()),
      stripe_done_(stripes_),
      found_before_(std::move(found_before)) {
    for (std::size_t i = 0; i < found_before_.size() && i < taken_.size(); ++i) {
        if (found_before_[i]) taken_[i] = true;
    }
    std::size_t unfound = 0;
    for (const auto& entry : lookup_->table) unfound += taken_[entry.second] ? 0 : 1;
    unfound_full_ = unfound;
}

bool StripedScan::nothing_left(bool last) const {
    if (unfound_full_.load() > 0) return false;
    if (!last || index_.blocks.empty()) return true;
    // A short last block is looked for at the file's end alone.
    const std::size_t final_block = index_.blocks.size() - 1;
    return index_.length_of(final_block) == index_.block_size || taken_[final_block].load();
}

std::size_t StripedScan::threads(std::size_t most) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::size_t>(most, 1), stripes_));
}

std::expected<void, std::string> StripedScan::run(const std::atomic<bool>& stop) {
    // Every thread's matcher reads the one lookup built for the file: a large index's
    // table and filter are not held once per thread.
    BlockMatcher matcher{
        index_, lookup_,
        [&](std::uint32_t block, std::string_view bytes) -> std::expected<void, std::string> {
            if (taken_[block].exchange(true)) return {};
            if (index_.length_of(block) == index_.block_size) --unfound_full_;
            return found_(block, bytes);
        }};
    if (!found_before_.empty()) matcher.mark_found(found_before_);
    const std::uint64_t size = file_.size();
    // A stop of the run ends the scan too: the patch it serves is given up.
    const auto stopped = [&] { return stop.load() || interrupted(); };
    for (std::uint64_t i = next_++; i < stripes_ && !stopped(); i = next_++) {
        const bool last = i + 1 == stripes_;
        const std::uint64_t from = i * stripe_;
        // The stripe's own bytes end where the next stripe's begin; what it reads beyond that
        // is the next one's to count.
        const std::uint64_t own_end = last ? size : std::min(size, from + stripe_);
        const std::uint64_t to =
            last ? size : std::min(size, from + stripe_ + index_.block_size - 1);
        // Once every block is found, the stripes left are passed over, counted as scanned.
        if (nothing_left(last)) {
            if (scanned_ && from < own_end) scanned_(own_end - from);
            stripe_done_[i] = true;
            continue;
        }
        matcher.restart();
        std::expected<void, std::string> scanned;
        // Read in slices that leave the filter in the processor's cache beside them.
        for (std::uint64_t at = from; at < to && scanned && !stopped(); at += scan_slice) {
            const auto read =
                file_.read(at, std::min(scan_slice, to - at), [&](std::string_view chunk) {
                    if (scanned) scanned = matcher.feed(chunk);
                });
            if (!read)
                return std::unexpected("the local copy cannot be read: " + to_string(read.error()));
            if (scanned_ && at < own_end) scanned_(std::min(at + scan_slice, own_end) - at);
        }
        // Only the stripe that ends at the file's end may hold a short last block.
        if (scanned && last) scanned = matcher.finish();
        if (!scanned) return scanned;
        if (!stopped()) stripe_done_[i] = true;
    }
    if (interrupted()) return std::unexpected(std::string{"the run was stopped"});
    return {};
}

bool StripedScan::claim(std::uint32_t block) {
    if (taken_[block].exchange(true)) return false;
    if (index_.length_of(block) == index_.block_size) --unfound_full_;
    return true;
}

std::uint64_t StripedScan::passed() const {
    std::uint64_t i = first_not_done_.load();
    while (i < stripes_ && stripe_done_[i].load()) ++i;
    first_not_done_ = i;
    return i == stripes_ ? file_.size() : i * stripe_;
}

std::vector<bool> StripedScan::found() const {
    std::vector<bool> found(taken_.size());
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = taken_[i].load();
    return found;
}

}  // namespace tarnwick
