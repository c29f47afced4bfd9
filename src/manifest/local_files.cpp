#include "manifest/local_files.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "support/file_digest.hpp"
#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/report_output.hpp"
#include "support/runtime.hpp"
#include "support/terminal.hpp"
#include "text/shown_text.hpp"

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

std::optional<std::string_view> refused_path_reason(std::string_view path) {
    if (leads_outside(path)) return "leads outside the installation folder";
    if (path.find('\0') != std::string_view::npos) return "contains a NUL character";
    return std::nullopt;
}

namespace {

// One trip to the blocking pool digests files until this much has been read or this many
// files were visited: small files then cost one trip per batch rather than one each, while
// a large file soon makes a batch of its own.
constexpr std::size_t batch_files = 4096;
constexpr std::uintmax_t batch_bytes = 4 << 20;

// Looks up folders by a view of a path, without making a string of it.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
using FolderSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The folders looked at after a file could not be read, and which of them are missing:
// every file in a missing folder is missing too and need not be tried (a fresh
// installation has thousands of them).
struct FolderCache {
    FolderSet checked;
    FolderSet missing;
};

// What the comparison learnt of one local file: its digest, or that it has another size
// than the manifest lists, or neither when it cannot be read; or that the record vouched for
// it. `stamp` is what may vouch for it next time, when it settled before it was read.
struct Verdict {
    std::optional<std::string> digest;
    bool other_size = false;
    bool vouched = false;
    std::optional<FileStamp> stamp{};
};

// What the comparison keeps from batch to batch: the folders, the record, and the verdicts
// of the batch at hand.
struct BatchState {
    FolderCache folders;
    const InstallRecord* record = nullptr;
    bool stamps_wanted = false;
    std::vector<Verdict> digests;
};

// The digest of a local file, read in chunks so memory stays flat whatever its size, and
// how many bytes were read. A file of another size than `listed_size` is out of date
// whatever it holds, and is not read: a big archive that a release changed costs nothing.
// With `stamp_wanted`, the stamp is taken before the first read, so that a change while
// the file is read shows as a stamp that no longer matches.
Verdict digest_file(const std::string& local_path, std::optional<std::uint64_t> listed_size,
                    std::uintmax_t& bytes_read, bool stamp_wanted) {
    const std::int64_t taken = stamp_wanted ? stamp_clock_now() : 0;
    // A file that changes while it is read is out of date: its digest would be of neither
    // version.
    const auto digest = file_digest(
        local_path, {.progress = [&](std::size_t n) { bytes_read += n; }, .size = listed_size});
    if (!digest) return {std::nullopt, digest.error().kind == DigestFailureKind::other_size};
    std::optional<FileStamp> stamp;
    if (stamp_wanted && digest->stamp && stamp_settled(*digest->stamp, taken)) {
        stamp = digest->stamp;
    }
    return {digest->hash, false, false, stamp};
}

// Whether the record vouches for the listed file at `local_path` as it is now; a look at
// its stamp, no read.
std::optional<FileStamp> vouched_stamp(const InstallRecord* record, const Manifest::File& file,
                                       const std::string& local_path) {
    if (record == nullptr) return std::nullopt;
    const RecordedFile* recorded = record->find(file.path);
    if (recorded == nullptr || recorded->hash != file.entry.hash) return std::nullopt;
    const auto now = file_stamp(local_path);
    if (!now || !vouches_for(*recorded, file.entry.hash, file.entry.size, *now)) {
        return std::nullopt;
    }
    return now;
}

// Digests the manifest's files from `first` on, in order, until a batch is full, into
// `state.digests`: one verdict per file visited, at least one.
void digest_batch(const Manifest& manifest, std::string_view install_dir, std::size_t first,
                  BatchState& state) {
    state.digests.clear();
    FolderCache& folders = state.folders;
    std::uintmax_t bytes = 0;
    for (std::size_t i = first;
         i < manifest.size() && state.digests.size() < batch_files && bytes < batch_bytes; ++i) {
        const std::string local_path = join_local_path(install_dir, manifest[i].path);
        // The folder is looked at only once some file could not be read: an installation
        // whose files are all there pays nothing for this.
        if (!folders.missing.empty() &&
            folders.missing.find(parent_folder_view(local_path)) != folders.missing.end()) {
            state.digests.emplace_back();
            continue;
        }
        if (auto stamp = vouched_stamp(state.record, manifest[i], local_path)) {
            state.digests.push_back({std::nullopt, false, true, stamp});
            continue;
        }
        state.digests.push_back(
            digest_file(local_path, manifest[i].entry.size, bytes, state.stamps_wanted));
        if (state.digests.back().digest || state.digests.back().other_size) continue;
        const std::string_view folder = parent_folder_view(local_path);
        if (folders.checked.find(folder) == folders.checked.end()) {
            folders.checked.emplace(folder);
            if (!folder_exists(std::string{folder})) folders.missing.emplace(folder);
        }
    }
}

}  // namespace

asio::awaitable<std::expected<std::vector<OutOfDateFile>, RunError>> compare_local_files(
    const Manifest& manifest, std::string install_dir, bool dry_run, TerminalFacts terminals,
    const InstallRecord* record, std::vector<RecordedFile>* verified) {
    // Every path is checked before any file is read.
    for (const auto file : manifest) {
        if (const auto reason = refused_path_reason(file.path)) {
            // The message ends on standard error in the final report.
            co_return std::unexpected(make_run_error("Refusing manifest path that " +
                                                     std::string{*reason} + ": " +
                                                     shown_on(file.path, terminals.err)));
        }
    }

    std::vector<OutOfDateFile> out_of_date;
    // Set aside, not yet given memory: a fresh installation needs every entry.
    out_of_date.reserve(manifest.size());
    BatchState state;
    state.record = record;
    state.stamps_wanted = verified != nullptr;
    state.digests.reserve(batch_files);
    for (std::size_t next = 0; next < manifest.size();) {
        // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
        auto read = [&manifest, &install_dir, next, &state] {
            digest_batch(manifest, install_dir, next, state);
            return true;
        };
        try {
            co_await run_blocking(std::move(read));
        } catch (const BackgroundTaskFailed&) {
            // An unreadable file is out of date, whatever the reason; the next batch starts
            // after it.
            state.digests.clear();
            state.digests.emplace_back();
        }
        for (std::size_t i = 0; i < state.digests.size(); ++i) {
            // No structured bindings here: g++ 12 loses them across a co_await.
            const Manifest::File file = manifest[next + i];
            const Verdict& verdict = state.digests[i];
            if (verdict.vouched || (verdict.digest && *verdict.digest == file.entry.hash)) {
                if (verified != nullptr && verdict.stamp) {
                    verified->push_back(
                        {std::string{file.path}, std::string{file.entry.hash}, *verdict.stamp});
                }
                continue;
            }
            if (dry_run) {
                if (terminals.out) {
                    print_stdout({"♻️ Out-of-date: ", terminal_safe(file.path), "\n"});
                } else {
                    print_stdout({"♻️ Out-of-date: ", file.path, "\n"});
                }
            }
            out_of_date.emplace_back(file.path, file.entry);
        }
        next += state.digests.size();
    }
    co_return out_of_date;
}

}  // namespace tarnwick
