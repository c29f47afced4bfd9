#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "patch/block_index.hpp"
#include "patch/block_matcher.hpp"
#include "support/file_io.hpp"

namespace tarnwick {

// How much of an old file one scan takes at a time: big enough that the stripes' overlaps
// and restarts cost nothing, small enough that scans running at once share the work evenly
// and read close to one another in the file.
inline constexpr std::uint64_t default_scan_stripe = std::uint64_t{32} << 20;

// How many threads the updater gives one file's scan: one per processor, at most 4 (beyond
// that the disk, not the checksum, sets the pace).
std::size_t default_scan_threads();

// The scan of an old file for the blocks of an index (see BlockMatcher), shared by several
// threads: the rolling checksum at every byte is the slowest step of a patch, and a file's
// scan needs no order. The file is cut into stripes, each taken in turn by the next thread
// that is free; a stripe's scan reads a block short of a byte into the next stripe, so that
// a block may start at any of its offsets. Each block found is handed on once, whichever
// thread finds it.
class StripedScan {
  public:
    // Told how many more bytes of the old file were scanned, from the thread that scanned
    // them; the counts of a whole scan add up to the file's size.
    using Scanned = std::function<void(std::uint64_t bytes)>;

    // `found` and `scanned` may be called from several threads at once (`found` for different
    // blocks). The file and the index must outlive the scan. `lookup`, when given, is the
    // index's, shared with the scans of other files; blocks that `found_before` marks (found
    // in another file) are neither looked for nor handed on.
    StripedScan(const BlockIndex& index, const FileReader& file, BlockMatcher::Found found,
                std::uint64_t stripe = default_scan_stripe, Scanned scanned = {},
                std::shared_ptr<const BlockLookup> lookup = nullptr,
                std::vector<bool> found_before = {});

    // How many threads can share the scan: one per stripe, at most `most`.
    std::size_t threads(std::size_t most) const;

    // One thread's part: takes the next stripe until none is left or `stop` is set (another
    // thread failed). Once every block is found, the stripes left are not read. The first failure
    // (the old file's read, `found`) ends it, and so does a stop of the run, which fails it.
    std::expected<void, std::string> run(const std::atomic<bool>& stop);

    // Which blocks were found, found before or claimed, once every thread's part has ended.
    std::vector<bool> found() const;

    // Takes a block out of the scan (to be fetched instead), from any thread: true when no
    // thread had found it, and then none will hand it on.
    bool claim(std::uint32_t block);
    // How far into the old file every stripe has been scanned: the offset where the first
    // stripe not done yet starts, the file's size once all are. From one thread at a time.
    std::uint64_t passed() const;
    // The stripes' length.
    std::uint64_t stripe() const { return stripe_; }

  private:
    const BlockIndex& index_;
    const FileReader& file_;
    BlockMatcher::Found found_;
    Scanned scanned_;
    std::shared_ptr<const BlockLookup> lookup_;
    std::uint64_t stripe_;   // the stripes' length; the last one takes the rest as well
    std::uint64_t stripes_;  // how many
    std::atomic<std::uint64_t> next_{0};
    // Whether no block is left that a scan of a stripe (the last one with `last`) may find.
    bool nothing_left(bool last) const;

    std::vector<std::atomic<bool>> taken_;  // per block: handed on, claimed or found before
    std::vector<std::atomic<bool>> stripe_done_;
    mutable std::atomic<std::uint64_t> first_not_done_{0};
    std::vector<bool> found_before_;
    std::atomic<std::size_t> unfound_full_{0};  // blocks of the lookup not handed on
};

}  // namespace tarnwick
