/*
 * Picks the local files that a new version's blocks may be taken from, in two stages.
 * patch_sources_of lists candidates from recorded sizes alone, without opening a file.
 * choose_sources then opens a bounded number of them, samples each against one file's block index
 * and keeps the best. Since sampling stops at a limit, the order of the candidate list decides
 * which files get a chance.
 */
#include "download/patch_sources.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "patch/source_sample.hpp"
#include "support/paths.hpp"

namespace tarnwick {

std::vector<PatchSource> patch_sources_of(const Manifest& manifest,
                                          const std::vector<OutOfDateFile>& out_of_date,
                                          const std::vector<RecordedFile>& dropped,
                                          const std::string& install_dir,
                                          std::uint64_t least_size) {
    const auto largest_first = [](const PatchSource& a, const PatchSource& b) {
        return a.size > b.size;
    };
    std::vector<PatchSource> sources;
    for (const RecordedFile& file : dropped) {
        if (file.stamp.size >= least_size)
            sources.push_back({join_local_path(install_dir, file.path), file.stamp.size});
    }
    // Sorted before the manifest's files are appended, so dropped files stay ahead of them
    // whatever their sizes.
    std::stable_sort(sources.begin(), sources.end(), largest_first);
    const std::size_t dropped_count = sources.size();
    std::unordered_set<std::string_view> fetched;
    for (const auto& file : out_of_date) fetched.insert(file.path);
    for (const auto& file : manifest) {
        // The size recorded below is the manifest's, which an out-of-date local copy need not
        // have, so those files are left out.
        if (!file.entry.size || *file.entry.size < least_size || fetched.contains(file.path))
            continue;
        sources.push_back({join_local_path(install_dir, file.path), *file.entry.size});
    }
    std::stable_sort(sources.begin() + static_cast<std::ptrdiff_t>(dropped_count), sources.end(),
                     largest_first);
    return sources;
}

std::vector<ChosenSource> choose_sources(const std::string& own_path,
                                         const std::vector<PatchSource>& others,
                                         const BlockIndex& index,
                                         const std::shared_ptr<const BlockLookup>& lookup) {
    std::vector<ChosenSource> own;
    std::vector<ChosenSource> chosen;
    // A file that cannot be read is no source: it only costs the bytes it would have given.
    const auto sample = [&](const std::string& path, std::vector<ChosenSource>& into) {
        auto file = FileReader::open(path);
        if (!file) return;
        auto count = sampled_blocks(index, lookup, *file);
        // A failed sample and a count of zero both drop the file; otherwise the reader moves
        // along, still open.
        if (count && *count > 0) into.push_back({path, std::move(*file), *count});
    };
    sample(own_path, own);
    std::size_t looked_at = 0;
    for (const PatchSource& other : others) {
        if (looked_at == most_sampled_sources) break;
        // A file shorter than a block holds none of the blocks the scan looks for.
        if (other.size < index.block_size || other.local_path == own_path) continue;
        // Counted before the file is opened, so an unreadable one uses up a place, while those
        // skipped above do not.
        ++looked_at;
        sample(other.local_path, chosen);
    }
    // Counts of 2, 7 and 2 become 7, 2, 2, with the equal ones still in candidate order.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const auto& a, const auto& b) { return a.sampled > b.sampled; });
    if (chosen.size() > most_scanned_sources)
        chosen.erase(chosen.begin() + most_scanned_sources, chosen.end());
    // The file's own copy comes first and is outside the limit, so the result can hold
    // most_scanned_sources + 1 entries.
    for (auto& source : chosen) own.push_back(std::move(source));
    return own;
}

}  // namespace tarnwick
