#include "manifest/local_files.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/report_output.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"

namespace tarnwick {

bool leads_outside(std::string_view path) {
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    if (!path.empty() && is_separator(path.front())) return true;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return true;
    }
    std::size_t begin = 0;
    while (begin <= path.size()) {
        auto end = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(begin), path.end(),
                                is_separator) -
                   path.begin();
        if (path.substr(begin, static_cast<std::size_t>(end) - begin) == "..") return true;
        begin = static_cast<std::size_t>(end) + 1;
    }
    return false;
}

namespace {

// The digest text of a local file, read in chunks so memory stays flat whatever its size,
// and how many bytes were read; nothing when it cannot be read.
std::optional<std::string> digest_file(const std::string& local_path, std::uintmax_t& bytes_read) {
    Sha256 sha;
    bool ok = read_file_chunks(local_path, [&](std::string_view chunk) {
        sha.update(chunk);
        bytes_read += chunk.size();
    });
    if (!ok) return std::nullopt;
    return to_hex(sha.finish());
}

// One trip to the blocking pool digests files until this much has been read or this many
// files were visited: small files then cost one trip per batch rather than one each, while
// a large file soon makes a batch of its own.
constexpr std::size_t batch_files = 256;
constexpr std::uintmax_t batch_bytes = 4 << 20;

// The folders looked at after a file could not be read, and which of them are missing:
// every file in a missing folder is missing too and need not be tried (a fresh
// installation has thousands of them).
struct FolderCache {
    std::unordered_set<std::string> checked;
    std::unordered_set<std::string> missing;
};

// Digests the files of `local_paths` from `first` on, in order, until a batch is full;
// returns one digest (nothing when unreadable) per file visited, at least one.
std::vector<std::optional<std::string>> digest_batch(const std::vector<std::string>& local_paths,
                                                     std::size_t first, FolderCache& folders) {
    std::vector<std::optional<std::string>> digests;
    std::uintmax_t bytes = 0;
    for (std::size_t i = first;
         i < local_paths.size() && digests.size() < batch_files && bytes < batch_bytes; ++i) {
        // The folder is looked at only once some file could not be read: an installation
        // whose files are all there pays nothing for this.
        if (!folders.missing.empty() && folders.missing.contains(parent_folder(local_paths[i]))) {
            digests.emplace_back();
            continue;
        }
        digests.push_back(digest_file(local_paths[i], bytes));
        if (digests.back()) continue;
        std::string folder = parent_folder(local_paths[i]);
        if (folders.checked.insert(folder).second && !folder_exists(folder)) {
            folders.missing.insert(std::move(folder));
        }
    }
    return digests;
}

}  // namespace

asio::awaitable<std::expected<std::vector<OutOfDateFile>, RunError>> compare_local_files(
    const Manifest& manifest, std::string install_dir, bool dry_run) {
    // Sorted, so that the report and the download order are the same from run to run.
    std::vector<const std::pair<const std::string, FileEntry>*> entries;
    entries.reserve(manifest.files.size());
    for (const auto& entry : manifest.files) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });

    // Every path is checked before any file is read.
    for (const auto* entry : entries) {
        if (leads_outside(entry->first)) {
            co_return std::unexpected(make_run_error(
                "Refusing manifest path that leads outside the installation folder: " +
                entry->first));
        }
    }

    std::vector<std::string> local_paths;
    local_paths.reserve(entries.size());
    for (const auto* entry : entries)
        local_paths.push_back(join_local_path(install_dir, entry->first));

    std::vector<OutOfDateFile> out_of_date;
    FolderCache folders;
    for (std::size_t next = 0; next < entries.size();) {
        std::vector<std::optional<std::string>> digests;
        // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
        auto read = [&local_paths, next, &folders] {
            return digest_batch(local_paths, next, folders);
        };
        try {
            digests = co_await run_blocking(std::move(read));
        } catch (const BackgroundTaskFailed&) {
            // An unreadable file is out of date, whatever the reason; the next batch starts
            // after it.
            digests.emplace_back();
        }
        for (std::size_t i = 0; i < digests.size(); ++i) {
            // No structured bindings here: g++ 12 loses them across a co_await.
            const std::string& path = entries[next + i]->first;
            const FileEntry& file = entries[next + i]->second;
            if (digests[i] && *digests[i] == file.hash) continue;
            if (dry_run) print_stdout({"♻️ Out-of-date: ", path, "\n"});
            out_of_date.push_back(OutOfDateFile{path, file});
        }
        next += digests.size();
    }
    co_return out_of_date;
}

}  // namespace tarnwick
