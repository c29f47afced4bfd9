#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bin/manifest/hash_files.hpp"
#include "patch/block_index.hpp"
#include "support/folder_walk.hpp"
#include "support/settings.hpp"

namespace tarnwick {

// Files from this size on get a block index: below it a whole download is quick anyway,
// and the index's extra digest pass is not worth its time.
inline constexpr std::uint64_t default_blocks_threshold = std::uint64_t{16} << 20;

struct BlockSettings {
    std::uint64_t threshold = default_blocks_threshold;
    // Nothing: each file's own (chosen_block_size).
    std::optional<std::uint32_t> block_size;
};

// The settings TARNWICK_BLOCKS_THRESHOLD (bytes) and TARNWICK_BLOCK_SIZE (bytes, 1 on; a
// larger one than 16 MiB is 16 MiB); the defaults where they are not set.
BlockSettings block_settings(const Settings& settings);

// What the walk found in the release's folder of block indexes, which is the publisher's
// own and never listed: the indexes of earlier publishes (and leftovers of their interrupted
// writes), to be rewritten or removed, and whatever else lies there or under that name,
// which is refused, since a game file there would be lost to players.
struct IndexFolder {
    std::vector<std::string> own;       // walk paths
    std::vector<std::string> refusals;  // lines for the refusal listing
};
// Takes every entry of the folder (and one of its name) out of `entries`.
IndexFolder take_index_folder(std::vector<WalkEntry>& entries);

// Writes the index of every file of at least the threshold's size into the release's
// folder of indexes as the file is hashed, from the same read. Safe for the hashing threads.
class IndexWriting {
  public:
    // `keep_existing`: an index already at its path is left as it is (a store's indexes,
    // like its objects, never change once written) and counts as written.
    IndexWriting(std::string root, BlockSettings settings, bool keep_existing = false);

    // file_digest, writing the file's index too when it is large enough.
    DigestFile digest();

    // The digests whose index was written.
    const std::set<std::string>& written() const { return written_; }
    // One line per index that could not be written: its path and the system's message.
    const std::vector<std::string>& failures() const { return failures_; }

  private:
    void write(const std::string& hash, const BlockIndex& index);

    std::string root_;
    BlockSettings settings_;
    bool keep_existing_;
    std::mutex mutex_;
    std::set<std::string> claimed_;  // digests whose index a thread writes or wrote
    std::set<std::string> written_;
    std::vector<std::string> failures_;
};

// Removes the indexes in `own` that no listed file's digest names, so that the folder holds
// exactly the manifest's indexes. One line per index that could not be removed.
std::vector<std::string> remove_stale_indexes(const std::string& root,
                                              const std::vector<std::string>& own,
                                              const std::set<std::string>& kept);

}  // namespace tarnwick
