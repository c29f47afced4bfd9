#pragma once

#include <asio.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/install_record.hpp"
#include "manifest/manifest.hpp"
#include "support/run_error.hpp"
#include "support/terminal.hpp"

namespace tarnwick {

// A file that needs downloading: its manifest path as written and its manifest record
// (digest, and size when listed), both viewing the Manifest (or other storage) that must
// outlive the list; building one from a temporary string does not compile.
struct OutOfDateFile {
    std::string_view path;
    FileEntry entry;

    OutOfDateFile(std::string_view path_, FileEntry entry_) : path(path_), entry(entry_) {}
    OutOfDateFile(const char* path_, FileEntry entry_) : path(path_), entry(entry_) {}
    OutOfDateFile(std::string&&, FileEntry) = delete;
};

// Whether a manifest path would lead outside the installation folder: a drive letter, a
// root, or a ".." component (both separators count).
bool leads_outside(std::string_view path);

// Why the installation may not use a manifest path: it leads outside the installation
// folder, or it holds a NUL, which the system would take as its end (so "evil\0.txt" would
// be written as "evil"). Nothing for a path that may be used.
std::optional<std::string_view> refused_path_reason(std::string_view path);

// Reads and digests every listed local file, in the manifest's (sorted) path order, and
// returns those that are missing, unreadable, not regular files or different; the list views
// `manifest`, which must outlive it. A file that `record` vouches for (see vouches_for) is
// current without being read, and one that it recorded as another version, its stamp
// unchanged since, is out of date without being read. Every file found current whose stamp can vouch for it next
// time is added to `verified`, when given. The dry-run lines and the refusal's message show
// the manifest's text made terminal-safe when their stream is a terminal. Fails only for a
// refused path, before any file is read.
asio::awaitable<std::expected<std::vector<OutOfDateFile>, RunError>> compare_local_files(
    const Manifest& manifest, std::string install_dir, bool dry_run, TerminalFacts terminals,
    const InstallRecord* record = nullptr, std::vector<RecordedFile>* verified = nullptr);

}  // namespace tarnwick
