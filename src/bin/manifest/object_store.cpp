/*
 * Keeps file contents in a store under the names of their digests, beside numbered release records
 * that say which digests a release uses. write_objects copies in what the store lacks, on several
 * threads, each copy going through a temporary file that takes the object's name only once its
 * digest matches. next_release_record picks the path of the next record and leaves the writing to
 * its caller. prune_store gathers the digests of the kept records, removes the objects and block
 * indexes that none of them lists, and then the older records.
 */
#include "bin/manifest/object_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bin/manifest/release_check.hpp"
#include "manifest/manifest.hpp"
#include "support/file_digest.hpp"
#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/folder_walk.hpp"
#include "support/partial_names.hpp"
#include "support/staging_file.hpp"
#include "text/shown_text.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view releases_folder = "releases";
constexpr std::string_view record_suffix = ".json";

// True for an empty text too, so callers check the length themselves.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The number of a release record's name; nothing for any other name.
std::optional<std::uint64_t> record_number(std::string_view name) {
    if (!name.ends_with(record_suffix)) return std::nullopt;
    const std::string_view digits = name.substr(0, name.size() - record_suffix.size());
    // Eight digits is the least that record_name writes. Nineteen is the most that cannot
    // overflow: nineteen nines are still below the 64-bit limit of 18446744073709551615.
    if (digits.size() < 8 || digits.size() > 19) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

std::string record_name(std::uint64_t number) {
    char text[32];
    // Pads to eight digits but never cuts a longer number: 1 becomes 00000001 and 123456789 stays
    // as it is. record_number must go on accepting whatever is written here.
    std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(number));
    return std::string{text} + std::string{record_suffix};
}

// The store's release records, oldest first: (number, name).
std::vector<std::pair<std::uint64_t, std::string>> release_records(const std::string& store) {
    std::vector<std::pair<std::uint64_t, std::string>> records;
    for (auto& name : folder_entry_names(walk_entry_path(store, releases_folder))) {
        if (const auto number = record_number(name)) records.emplace_back(*number, name);
    }
    // Sorts by number first, as names of different lengths would not sort that way as text.
    // Callers take the last element as the newest record.
    std::sort(records.begin(), records.end());
    return records;
}

// A name for an object's temporary file that no other writer, in this process or another,
// picks: a random number per process, then one more per file.
std::string temporary_name(const std::string& target) {
    static const std::uint64_t base = [] {
        std::random_device random;
        // The shift leaves 2^20 numbers between two random values, so processes that drew
        // different ones stay apart for about a million files each.
        return (std::uint64_t{random()} << 20) + 1;
    }();
    static std::atomic<std::uint64_t> next{0};
    return partial_path(target, std::to_string(base + next++));
}

// Copies the file at `source` to the object `target`, digesting the copy's bytes from the
// same read; a line for the failures list when it fails.
std::optional<std::string> copy_object(const std::string& source, const std::string& target,
                                       const std::string& hash) {
    const std::string temporary = temporary_name(target);
    auto staged = StagingFile::open(temporary);
    if (!staged) return "cannot write its object: " + to_string(staged.error());
    std::optional<std::string> write_failure;
    if (auto emptied = staged->truncate(); !emptied) write_failure = to_string(emptied.error());
    const ChunkObserver observe = [&](std::uint64_t) -> std::function<void(std::string_view)> {
        return [&](std::string_view chunk) {
            // After the first failed write the remaining chunks are dropped, but the digest runs
            // to its end, so a source that cannot be read or has changed is still noticed and is
            // reported ahead of the write failure.
            if (write_failure) return;
            if (auto appended = staged->append(chunk); !appended)
                write_failure = to_string(appended.error());
        };
    };
    const auto digest = file_digest(source, {.observe = observe, .others = OtherWriters::refused});
    std::optional<std::string> failure;
    if (!digest) {
        failure = digest.error().kind == DigestFailureKind::changed ? "changed while it was read"
                                                                    : digest.error().detail;
    } else if (digest->hash != hash) {
        // Hashed once already: a different digest now means the file changed in between.
        failure = "changed while it was read";
    } else if (write_failure) {
        failure = "cannot write its object: " + *write_failure;
    } else if (auto closed = staged->flush_and_close(); !closed) {
        // Closing comes before the rename, so that a write error that shows only at the flush
        // cannot leave a damaged object under a valid name.
        failure = "cannot write its object: " + to_string(closed.error());
    } else if (file_identity(target)) {
        // Stored meanwhile by another run: the same bytes, left as they are.
    } else if (auto renamed = replace_file(temporary, target); !renamed) {
        failure = "cannot write its object: " + to_string(renamed.error());
    } else {
        // The rename has used up the temporary file, so there is nothing to clean up; the other
        // branches go on to remove it.
        return std::nullopt;
    }
    staged = std::unexpected(FileError{});  // closes the file before it is removed
    (void)remove_file(temporary);
    // Still empty when another run stored the object first, which therefore counts as a success.
    return failure;
}

std::optional<std::uint64_t> size_of(const std::string& path) {
    const auto reader = FileReader::open(path);
    if (!reader) return std::nullopt;
    return reader->size();
}

}  // namespace

ObjectsWritten write_objects(const std::string& store, const std::string& folder,
                             const std::vector<ListedFile>& files, unsigned threads) {
    // One file per content the store lacks, in path order so that failures read in order.
    std::map<std::string, const ListedFile*> by_hash;
    for (const auto& file : files) {
        // A digest not met before gets a null pointer here. Files of equal content share one
        // entry, and the one with the smallest path is copied and named in any failure.
        auto& first = by_hash[file.hash];
        if (first == nullptr || file.path < first->path) first = &file;
    }
    std::vector<const ListedFile*> missing;
    for (const auto& [hash, file] : by_hash) {
        // An object that exists is not read again: its presence under the digest is enough. The
        // pointers lead into the caller's list, which outlives the workers.
        if (!file_identity(walk_entry_path(store, object_path(hash)))) missing.push_back(file);
    }

    ObjectsWritten written;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each increment claims one index, so no two workers copy the same file, and a worker ends
        // once its index is past the last.
        for (std::size_t i = next++; i < missing.size(); i = next++) {
            const ListedFile& file = *missing[i];
            const std::string path = object_path(file.hash);
            std::optional<std::string> failure;
            // The first ten characters must be the object's folder, that is the objects folder and
            // the two-digit group, so this length has to change along with the layout that
            // object_path gives.
            if (auto made = create_folders(walk_entry_path(store, path.substr(0, 10))); !made) {
                failure = "cannot write its object: " + to_string(made.error());
            } else {
                failure = copy_object(walk_entry_path(folder, file.path),
                                      walk_entry_path(store, path), file.hash);
            }
            // Taken only after the copy, so that the workers wait for each other just to update
            // the totals.
            std::lock_guard lock{mutex};
            if (failure) {
                written.failures.push_back(quoted_path(file.path) + ": " + *failure);
            } else {
                ++written.objects;
                written.bytes += file.size;
            }
        }
    };
    {
        // Leaving this block joins the threads, which is why the results can be sorted and
        // returned below without the lock.
        std::vector<std::jthread> workers;
        // At least one thread even when 0 is asked for, and no more than there are files: 8
        // threads for 3 files start 3, and nothing missing starts none.
        const unsigned count =
            std::min<unsigned>(std::max(1u, threads), static_cast<unsigned>(missing.size()));
        for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
    }
    std::sort(written.failures.begin(), written.failures.end());
    return written;
}

std::expected<std::string, std::string> next_release_record(const std::string& store) {
    const std::string folder = walk_entry_path(store, releases_folder);
    if (auto made = create_folders(folder); !made) return std::unexpected(to_string(made.error()));
    const auto records = release_records(store);
    // One past the highest number, so gaps are not filled: after 1, 2 and 5 comes 6, which keeps
    // the newest record last. Nothing reserves the number until the caller writes the file.
    const std::uint64_t number = records.empty() ? 1 : records.back().first + 1;
    return walk_entry_path(folder, record_name(number));
}

Pruned prune_store(const std::string& store, std::uint64_t keep) {
    Pruned pruned;
    const auto records = release_records(store);
    // The index of the oldest record to keep: 5 records with keep at 2 give 3, so 3 and 4 stay.
    // Comparing first keeps the unsigned subtraction from wrapping when there are fewer records
    // than keep.
    const std::size_t first_kept =
        records.size() > keep ? records.size() - static_cast<std::size_t>(keep) : 0;
    const std::string releases = walk_entry_path(store, releases_folder);

    // The digests that the kept releases use; whatever is missing from this set is removed below,
    // so it must be complete before the first removal.
    std::set<std::string> listed;
    for (std::size_t i = first_kept; i < records.size(); ++i) {
        std::string text;
        const std::string path = walk_entry_path(releases, records[i].second);
        const bool read = read_file_chunks(path, [&](std::string_view chunk) { text += chunk; });
        auto manifest = read ? parse_manifest(std::move(text))
                             : std::expected<Manifest, std::string>{
                                   std::unexpected("it cannot be opened or read")};
        if (!manifest) {
            pruned.problems.push_back(std::string{releases_folder} + "/" + records[i].second +
                                      ": " + manifest.error());
            // Stops before anything is removed: without this record's digests, objects that a kept
            // release needs would look unused.
            return pruned;
        }
        for (const auto& file : *manifest) listed.insert(std::string{file.entry.hash});
    }

    const auto remove_counted = [&](const std::string& shown, const std::string& path,
                                    std::size_t& count) {
        // Read before the removal, as it cannot be had afterwards. A size that cannot be read adds
        // 0 to the freed bytes, while the file still counts.
        const auto size = size_of(path);
        if (auto removed = remove_file(path); !removed) {
            pruned.problems.push_back(shown + ": " + to_string(removed.error()));
            return;
        }
        ++count;
        pruned.bytes += size.value_or(0);
    };
    const std::string objects = walk_entry_path(store, objects_folder);
    for (const auto& group : folder_entry_names(objects)) {
        // Only names that fit the store's own layout are considered, here and in the loops below,
        // so other files that lie in these folders stay.
        if (group.size() != 2 || !is_lower_hex(group)) continue;
        const std::string group_path = walk_entry_path(objects, group);
        for (const auto& name : folder_entry_names(group_path)) {
            if (name.size() != 64 || !is_lower_hex(name) || !name.starts_with(group)) continue;
            if (listed.contains(name)) continue;
            remove_counted(object_path(name), walk_entry_path(group_path, name), pruned.objects);
        }
    }
    const std::string indexes = walk_entry_path(store, blocks_folder);
    for (const auto& name : folder_entry_names(indexes)) {
        const std::string_view hash = std::string_view{name}.substr(0, 64);
        // The 7 is the length of ".blocks". Taking the first 64 characters above is harmless for a
        // shorter name, which this length check then skips.
        if (name.size() != 64 + 7 || !name.ends_with(".blocks") || !is_lower_hex(hash)) continue;
        if (listed.contains(std::string{hash})) continue;
        remove_counted(block_index_path(hash), walk_entry_path(indexes, name), pruned.indexes);
    }
    // The records last: should a removal fail, a later prune still knows what was listed.
    for (std::size_t i = 0; i < first_kept; ++i) {
        const std::string record = walk_entry_path(releases, records[i].second);
        if (auto removed = remove_file(record); !removed) {
            pruned.problems.push_back(std::string{releases_folder} + "/" + records[i].second +
                                      ": " + to_string(removed.error()));
            // The record keeps its signature and is not counted, and the next prune finds it
            // again.
            continue;
        }
        (void)remove_file(record + ".sig");
        ++pruned.releases;
    }
    std::sort(pruned.problems.begin(), pruned.problems.end());
    return pruned;
}

}  // namespace tarnwick
