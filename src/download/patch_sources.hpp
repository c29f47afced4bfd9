#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manifest/install_record.hpp"
#include "manifest/local_files.hpp"
#include "manifest/manifest.hpp"
#include "patch/block_index.hpp"
#include "patch/block_matcher.hpp"
#include "support/file_io.hpp"

namespace tarnwick {

// A local file that a patch may take blocks from besides the copy at its own path: one the
// new release no longer lists (an archive renamed or split), or one of the release that is
// already up to date (and nothing in the run writes).
struct PatchSource {
    std::string local_path;
    std::uint64_t size = 0;
    friend bool operator==(const PatchSource&, const PatchSource&) = default;
};

// Files smaller than this (or than the staging threshold, where no patch starts) are not
// worth a sample: whatever they hold costs little to fetch.
inline constexpr std::uint64_t least_patch_source = std::uint64_t{1} << 20;

// The sources of a run's patches, in the order a patch samples them: the files `dropped`
// (recorded, no longer listed), then those `manifest` lists that are not `out_of_date`, each
// kind the largest first; only files of at least `least_size` bytes (by their record, or
// the manifest's size).
std::vector<PatchSource> patch_sources_of(const Manifest& manifest,
                                          const std::vector<OutOfDateFile>& out_of_date,
                                          const std::vector<RecordedFile>& dropped,
                                          const std::string& install_dir, std::uint64_t least_size);

// How many of those one patch samples (they come in the order given), and how many of them
// it scans whole at most, besides its own copy.
inline constexpr std::size_t most_sampled_sources = 32;
inline constexpr std::size_t most_scanned_sources = 4;

// A local file chosen to be scanned whole, open, with how many blocks its sample held.
struct ChosenSource {
    std::string local_path;
    FileReader file;
    std::size_t sampled = 0;
};

// Samples the copy at `own_path` (when there is one) and the first `most_sampled_sources`
// of `others` that can hold a block of the index, and returns those worth a whole scan:
// the own copy first, then at most `most_scanned_sources` of the others, the most blocks
// sampled first; only files whose sample held a block. Empty when none did: the new version
// is then fetched whole, without a scan. Files that cannot be opened or read are passed
// over.
std::vector<ChosenSource> choose_sources(const std::string& own_path,
                                         const std::vector<PatchSource>& others,
                                         const BlockIndex& index,
                                         const std::shared_ptr<const BlockLookup>& lookup);

}  // namespace tarnwick
