#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patch/block_fingerprint.hpp"
#include "patch/block_index.hpp"
#include "patch/checksum_filter.hpp"
#include "patch/rolling_checksum.hpp"

namespace tarnwick {

// The full-length blocks of an index, arranged for a scan to look up: a table sorted by
// weak checksum and a filter of those checksums. Built once per file; the scans of its
// stripes share it.
struct BlockLookup {
    explicit BlockLookup(const BlockIndex& index);

    std::uint32_t full = 0;  // the length of every block but maybe the last; 0 for none
    // (weak, block), sorted by weak, then the block's fingerprint, then its number
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table;
    ChecksumFilter filter;  // the weak checksums of `table`
};

// Finds, in an old version of a file read front to back in pieces of any size, every block
// of the new version that its index lists, at whatever offset it now stands: data inserted
// or removed shifts the blocks, so the rolling checksum is moved along byte by byte and
// only its hits are checked by digest. After a match the scan jumps a whole block ahead.
// The last block, when shorter than the others, is looked for only at the old file's end.
// Memory: the index's table of checksums and less than a block plus the piece being read.
// Time: about one pass over the old file, plus the digests of checksum hits, which are
// bounded (see `vain_budget_`).
class BlockMatcher {
  public:
    // Told each block found (its number in the index, once per number) and its bytes, which
    // stay valid only during the call. A failure ends the scan with it.
    using Found =
        std::function<std::expected<void, std::string>(std::uint32_t block, std::string_view)>;

    BlockMatcher(const BlockIndex& index, Found found);
    // Shares a lookup built from `index` with other matchers.
    BlockMatcher(const BlockIndex& index, std::shared_ptr<const BlockLookup> lookup, Found found);

    // Scans the next piece of the old file.
    std::expected<void, std::string> feed(std::string_view bytes);
    // Ends the scan at the old file's end.
    std::expected<void, std::string> finish();
    // Starts afresh at another place of the old file: the next bytes fed are scanned as if
    // nothing came before them. What was found stays found. Lets one matcher scan a file in
    // pieces taken out of order (see `finish` for the one that ends at the file's end).
    void restart();
    // Counts the blocks `found` marks (another source of the same file held them) as found:
    // they are passed over like blocks this scan found, and a scan that has nothing left to
    // look for stops looking.
    void mark_found(const std::vector<bool>& found);

    // Which blocks of the index were found.
    const std::vector<bool>& found() const { return found_blocks_; }

  private:
    // Checks the full block at `at` of the window; whether it was one of the index's.
    std::expected<bool, std::string> try_block(std::size_t at, std::uint32_t weak);
    std::expected<void, std::string> scan();

    const BlockIndex& index_;
    Found found_;
    std::shared_ptr<const BlockLookup> lookup_;
    std::uint32_t full_ = 0;  // the length of every block but maybe the last
    std::vector<bool> found_blocks_;
    std::size_t unfound_full_ = 0;  // full blocks still to find
    // The bytes that digests of checksum hits may still take in vain (a hit on a small block
    // counts as 1 KiB). Unrelated data gives few such hits; an index made to hit everywhere
    // would otherwise cost a digest of a block at every byte. Once spent, the scan looks for
    // nothing more: the rest is fetched.
    std::uint64_t vain_budget_ = 0;

    std::string window_;  // the old file's bytes from the scan position on
    std::size_t at_ = 0;  // the scan position in the window
    RollingChecksum sum_;
    bool summed_ = false;   // `sum_` covers the block at `at_`
    bool checked_ = false;  // the block at `at_` was looked up
};

}  // namespace tarnwick
