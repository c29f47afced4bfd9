#include "manifest/local_files.hpp"


#include <algorithm>
#include <optional>

#include "support/file_io.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"
#include "support/sha256.hpp"
#include "support/terminal.hpp"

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

// The digest text of a local file, read in chunks so memory stays flat whatever its size;
// nothing when it cannot be read.
std::optional<std::string> digest_file(const std::string& local_path) {
    Sha256 sha;
    bool ok = read_file_chunks(local_path, [&](std::string_view chunk) { sha.update(chunk); });
    if (!ok) return std::nullopt;
    return to_hex(sha.finish());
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

    std::vector<OutOfDateFile> out_of_date;
    for (const auto* entry : entries) {
        // No structured bindings here: g++ 12 loses them across a co_await.
        const std::string& path = entry->first;
        const FileEntry& file = entry->second;
        std::optional<std::string> digest;
        // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
        auto read = [local = join_local_path(install_dir, path)] { return digest_file(local); };
        try {
            digest = co_await run_blocking(std::move(read));
        } catch (const BackgroundTaskFailed&) {
            // An unreadable file is out of date, whatever the reason.
        }
        if (digest && *digest == file.hash) continue;
        if (dry_run) write_stdout("♻️ Out-of-date: " + path + "\n");
        out_of_date.push_back(OutOfDateFile{path, file});
    }
    co_return out_of_date;
}

}  // namespace tarnwick
