/*
 * Builds block indexes for large files while they are hashed, and keeps the release's index folder
 * free of anything else. take_index_folder pulls the folder's entries out of the walk; digest()
 * gives a callback that feeds each chunk of a file to an index writer during the hashing read, and
 * write() stores the result under the file's content digest. remove_stale_indexes then deletes the
 * earlier indexes whose digest is not kept. Hashing threads share the claimed and written sets and
 * the failure list, which write() changes under the mutex.
 */
#include "bin/manifest/block_indexes.hpp"

#include <algorithm>
#include <optional>

#include "bin/manifest/release_check.hpp"
#include "manifest/manifest.hpp"
#include "patch/block_index_writer.hpp"
#include "support/file_write.hpp"
#include "support/partial_names.hpp"
#include "support/staging_file.hpp"
#include "text/shown_text.hpp"

namespace tarnwick {

namespace {

// Folds A to Z only, whatever the locale: 'B' (66) becomes 'b' (98), and bytes of a UTF-8 sequence
// pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether the walk path's first name is the folder's, ignoring ASCII case as Windows does.
bool in_index_folder(std::string_view path) {
    // Without a slash find gives npos and substr the whole path, so an entry that is itself named
    // like the folder matches too.
    const std::string_view first = path.substr(0, path.find('/'));
    if (first.size() != blocks_folder.size()) return false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (lower(first[i]) != blocks_folder[i]) return false;
    }
    return true;
}

bool is_lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// "<64 hex>.blocks", the name of one of the folder's indexes.
bool is_index_name(std::string_view name) {
    constexpr std::string_view suffix = ".blocks";
    // 64 digits and the 7 characters of the suffix make 71, the length take_index_folder cuts from
    // a leftover's name. The length test comes first because is_lower_hex accepts empty text.
    return name.size() == 64 + suffix.size() && name.ends_with(suffix) &&
           is_lower_hex(name.substr(0, 64));
}

}  // namespace

BlockSettings block_settings(const Settings& settings) {
    BlockSettings blocks;
    if (settings.blocks_threshold) blocks.threshold = *settings.blocks_threshold;
    if (settings.block_size) {
        // Capped while still 64 bits wide: cast first, a setting of 2^32 + 1 would turn into a
        // block size of 1.
        blocks.block_size = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(*settings.block_size, largest_block_size));
    }
    return blocks;
}

IndexFolder take_index_folder(std::vector<WalkEntry>& entries) {
    IndexFolder folder;
    // The predicate also sorts each entry into a list as it goes; returning true for whatever lies
    // under the folder's name is what takes it out of the listing.
    std::erase_if(entries, [&](const WalkEntry& entry) {
        if (!in_index_folder(entry.path)) return false;
        const std::string_view path{entry.path};
        // Exact case here, unlike in_index_folder: a file under another spelling of the folder is
        // caught above, fails this test and is refused. Searching past the first slash rules out
        // nested paths.
        const bool directly_inside = path.size() > blocks_folder.size() &&
                                     path.substr(0, blocks_folder.size()) == blocks_folder &&
                                     path.find('/', blocks_folder.size() + 1) == std::string::npos;
        const std::string_view name =
            directly_inside ? path.substr(blocks_folder.size() + 1) : std::string_view{};
        // Either a finished index or the temporary file of an interrupted write, whose name must
        // begin with a full index name.
        const bool own = entry.kind == WalkKind::file && directly_inside &&
                         (is_index_name(name) || (partial_process_id(name, name.substr(0, 71)) &&
                                                  is_index_name(name.substr(0, 71))));
        if (own) {
            folder.own.push_back(entry.path);
        } else if (!(entry.kind == WalkKind::empty_folder && path == blocks_folder)) {
            folder.refusals.push_back(quoted_path(entry.path) + ": " + std::string{blocks_folder} +
                                      "/ holds the block indexes that tarnwick-manifest writes; "
                                      "a game file cannot be published there");
        }
        return true;
    });
    return folder;
}

IndexWriting::IndexWriting(std::string root, BlockSettings settings, bool keep_existing)
    : root_(std::move(root)), settings_(settings), keep_existing_(keep_existing) {}

DigestFile IndexWriting::digest() {
    // The callback keeps a pointer to this object, which must outlive it. The index writer is
    // local to each call, so threads hashing different files share none.
    return [this](const std::string& path, const std::function<void(std::size_t)>& progress)
               -> std::expected<FileDigest, DigestFailure> {
        std::optional<BlockIndexWriter> writer;
        const ChunkObserver observe =
            [&](std::uint64_t size) -> std::function<void(std::string_view)> {
            // A file of exactly the threshold's size still gets an index; a null function means
            // that no chunks are wanted.
            if (size < settings_.threshold) return nullptr;
            const auto block_size = settings_.block_size
                                        ? block_size_for(size, *settings_.block_size)
                                        : chosen_block_size(size);
            if (!block_size) return nullptr;
            writer.emplace(*block_size);
            return [&](std::string_view chunk) { writer->update(chunk); };
        };
        auto digest = file_digest(
            path, {.progress = progress, .observe = observe, .others = OtherWriters::refused});
        // The index is named by the whole file's digest, so a read that failed leaves nothing to
        // name it by and its half-fed writer is dropped.
        if (digest && writer) write(digest->hash, writer->finish());
        return digest;
    };
}

void IndexWriting::write(const std::string& hash, const BlockIndex& index) {
    {
        // Two files of one content share an index: it is written once, and two threads
        // never write the same temporary file.
        std::lock_guard lock{mutex_};
        // The claim is made before the slow write and outlives a failed one, so a second file of
        // the same content neither retries nor adds a second failure line.
        if (!claimed_.insert(hash).second) return;
    }
    const std::string walk_path = block_index_path(hash);
    // The file already there is not compared with the new index, which is discarded.
    if (keep_existing_ && file_identity(walk_entry_path(root_, walk_path))) {
        std::lock_guard lock{mutex_};
        written_.insert(hash);
        return;
    }
    // Reached only with an index to write, so a release without large files gets no folder.
    // Whichever step fails first leaves its error in `written`.
    auto written = create_folders(walk_entry_path(root_, blocks_folder));
    if (written)
        written = replace_file_whole(walk_entry_path(root_, walk_path), block_index_bytes(index));
    std::lock_guard lock{mutex_};
    if (written) {
        written_.insert(hash);
    } else {
        failures_.push_back(quoted_path(walk_path) + ": " + to_string(written.error()));
    }
}

std::vector<std::string> remove_stale_indexes(const std::string& root,
                                              const std::vector<std::string>& own,
                                              const std::set<std::string>& kept) {
    std::vector<std::string> failures;
    for (const auto& path : own) {
        // Relies on each path starting with the folder and a slash, as take_index_folder's `own`
        // paths do.
        const std::string_view name = std::string_view{path}.substr(blocks_folder.size() + 1);
        // A leftover temporary file fails is_index_name, so it is removed even when its digest is
        // kept.
        if (is_index_name(name) && kept.contains(std::string{name.substr(0, 64)})) continue;
        if (auto removed = remove_file(walk_entry_path(root, path)); !removed) {
            failures.push_back(quoted_path(path) + ": " + to_string(removed.error()));
        }
    }
    return failures;
}

}  // namespace tarnwick
