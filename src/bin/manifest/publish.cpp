#include "bin/manifest/publish.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "bin/manifest/block_indexes.hpp"
#include "bin/manifest/hash_files.hpp"
#include "bin/manifest/manifest_writer.hpp"
#include "bin/manifest/object_store.hpp"
#include "bin/manifest/release_check.hpp"
#include "manifest/published_time.hpp"
#include "manifest/signature_file.hpp"
#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/folder_walk.hpp"
#include "support/key_files.hpp"
#include "support/partial_names.hpp"
#include "support/settings.hpp"
#include "support/signature.hpp"
#include "support/staging_file.hpp"
#include "support/terminal.hpp"
#include "text/shown_text.hpp"
#include "text/utf16.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view manifest_name = "manifest.json";
constexpr std::string_view signature_name = "manifest.json.sig";
// Far more than any key file; a larger file is no key.
constexpr std::size_t longest_key_file = 64 * 1024;

std::string_view last_name(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::string size_text(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string listing(std::string heading, const std::vector<std::string>& lines) {
    for (const auto& line : lines) heading += "\n  " + line;
    return heading;
}

std::string refusal_listing(const std::string& folder, const std::vector<std::string>& lines) {
    return listing("Refusing to publish " + quoted_path(folder) + ": " +
                       std::to_string(lines.size()) +
                       " problem(s) would break players' installations (nothing was written):",
                   lines);
}

// The program's own files in the walk, none of which may be listed: the manifest and its
// signature beside the files, which the updater fetches under the same URLs as files of
// those names; the output files wherever inside the folder they are, since their digests
// change with every write; and the temporary file a write of any leaves when it is
// interrupted. Returns those leftovers'
// walk paths, for removal. A leftover is recognised by its name and then by being the very
// file that write would make (the same file under the writer's path), so that a game file
// that merely looks alike stays.
std::vector<std::string> leave_out_own_files(std::vector<WalkEntry>& entries,
                                             const std::string& root,
                                             const std::optional<std::string>& output) {
    std::vector<std::string> targets{walk_entry_path(root, manifest_name),
                                     walk_entry_path(root, signature_name)};
    if (output && *output != "-") {
        targets.push_back(*output);
        targets.push_back(*output + ".sig");
    }
    std::vector<std::optional<FileIdentity>> identities;
    for (const auto& target : targets) identities.push_back(file_identity(target));

    std::vector<std::string> leftovers;
    std::erase_if(entries, [&](const WalkEntry& entry) {
        if (entry.kind != WalkKind::file) return false;
        if (entry.path == manifest_name || entry.path == signature_name) return true;
        const std::string_view name = last_name(entry.path);
        std::optional<FileIdentity> identity;
        const auto same_file = [&](const std::optional<FileIdentity>& other) {
            if (!other) return false;
            if (!identity) identity = file_identity(walk_entry_path(root, entry.path));
            return identity == other;
        };
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const std::string_view target_name = last_name(targets[i]);
            if (equal_ignoring_ascii_case(name, target_name) && same_file(identities[i])) {
                return true;
            }
            const auto process_id = partial_process_id(name, target_name);
            if (process_id && same_file(file_identity(partial_path(targets[i], *process_id)))) {
                leftovers.push_back(entry.path);
                return true;
            }
        }
        return false;
    });
    return leftovers;
}

// A warning naming what a manifest cannot list, on standard error.
void warn_unlisted(std::string_view heading, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::vector<std::string> shown;
    for (const auto& path : paths) shown.push_back(quoted_path(path));
    write_stderr(listing(std::string{heading}, shown) + "\n");
}

std::expected<ReleaseKeyPair, RunError> read_signing_key(const std::string& path) {
    const std::string context = "Cannot use the signing key " + quoted_path(path);
    std::string text;
    const bool read = read_file_chunks(path, [&](std::string_view chunk) {
        if (text.size() <= longest_key_file) text += chunk;
    });
    if (!read) return std::unexpected(make_run_error(context + ": it cannot be opened or read"));
    if (text.size() > longest_key_file)
        return std::unexpected(make_run_error(context + ": it is too large to be a key file"));
    auto key = read_private_key(text);
    if (!key) return std::unexpected(make_run_error(context + ": " + key.error()));
    return *key;
}

// Whether the key file is one of the files about to be published, under any name (a link or
// a second hard link inside the folder included).
bool key_is_listed(const std::string& key_path, const std::string& root,
                   const std::vector<WalkEntry>& entries) {
    const auto key = file_identity(key_path);
    if (!key) return false;
    return std::any_of(entries.begin(), entries.end(), [&](const WalkEntry& entry) {
        return entry.kind == WalkKind::file &&
               file_identity(walk_entry_path(root, entry.path)) == key;
    });
}

// Whether the key file lies in the store or in a folder below it, where it would be uploaded
// with the objects: the folders above the key are climbed as the system resolves "..".
bool key_is_in_store(const std::string& key_path, const std::string& store) {
    const auto store_identity = file_identity(store);
    if (!store_identity) return false;
    std::string folder = parent_folder(key_path);
    std::optional<FileIdentity> below;
    // The root is its own parent: the climb ends there at the latest.
    for (int depth = 0; depth < 4096; ++depth) {
        const auto identity = file_identity(folder);
        if (!identity || identity == below) return false;
        if (*identity == *store_identity) return true;
        below = identity;
        folder += "/..";
    }
    return false;
}

// Whether the store is the release folder or a folder inside it (through a link inside
// included), where its objects would be listed as game files of the next release.
bool store_is_inside(const std::string& store, const std::string& root,
                     const std::vector<WalkEntry>& entries) {
    const auto identity = file_identity(store);
    if (!identity) return false;
    std::set<std::string_view> folders{""};
    for (const auto& entry : entries) {
        std::string_view path = entry.path;
        if (entry.kind == WalkKind::empty_folder) folders.insert(path);
        for (auto cut = path.rfind('/'); cut != std::string_view::npos; cut = path.rfind('/')) {
            path = path.substr(0, cut);
            if (!folders.insert(path).second) break;
        }
    }
    return std::any_of(folders.begin(), folders.end(), [&](std::string_view folder) {
        return file_identity(walk_entry_path(root, folder)) == identity;
    });
}

std::expected<void, RunError> make_key_files(const std::string& path) {
    const std::string public_path = path + ".pub";
    for (const auto& name : {path, public_path}) {
        if (file_identity(name)) {
            return std::unexpected(make_run_error("Refusing to overwrite " + quoted_path(name) +
                                                  " (nothing was written)"));
        }
    }
    auto key = make_release_key();
    if (!key) return std::unexpected(make_run_error(std::move(key.error())));
    if (auto written = write_new_key_file(path, private_key_pem(*key), true); !written) {
        return std::unexpected(wrap_run_error("Cannot write " + quoted_path(path),
                                              make_run_error(to_string(written.error()))));
    }
    if (auto written = write_new_key_file(public_path, public_key_pem(key->public_key), false);
        !written) {
        return std::unexpected(wrap_run_error("Cannot write " + quoted_path(public_path),
                                              make_run_error(to_string(written.error()))));
    }
    write_stdout("✅ Wrote the private key to " + display_wtf8(path) +
                 " (keep it off the update host) and the public key to " +
                 display_wtf8(public_path) + "\n");
    return {};
}

// Seconds since the epoch, now.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A progress line on a terminal, shown once hashing has taken half a second (a short run
// stays quiet); redrawn in place.
class ProgressLine {
  public:
    ProgressLine(const HashProgress& progress, std::size_t total)
        : progress_(progress),
          total_(total),
          on_terminal_(is_terminal(StdStream::err)),
          start_(std::chrono::steady_clock::now()) {}

    void tick() {
        if (!on_terminal_ ||
            std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds{500})
            return;
        std::string line = "🔐 Hashing " + std::to_string(progress_.files_done.load()) + "/" +
                           std::to_string(total_) + " files, " +
                           size_text(progress_.bytes_done.load());
        const std::size_t length = line.size();
        if (length < shown_) line.append(shown_ - length, ' ');
        write_stderr("\r" + line);
        shown_ = length;
    }

    void clear() {
        if (shown_ > 0) write_stderr("\r" + std::string(shown_, ' ') + "\r");
    }

  private:
    const HashProgress& progress_;
    std::size_t total_;
    bool on_terminal_;
    std::chrono::steady_clock::time_point start_;
    std::size_t shown_ = 0;
};

// Removes what the store's last `keep` releases no longer need and says what went.
std::expected<void, RunError> prune(const std::string& store, std::uint64_t keep) {
    const Pruned pruned = prune_store(store, keep);
    if (!pruned.problems.empty() && pruned.objects + pruned.indexes + pruned.releases == 0) {
        return std::unexpected(make_run_error(listing(
            "Cannot prune " + quoted_path(store) + " (nothing was removed):", pruned.problems)));
    }
    write_stdout("🧹 Pruned " + display_wtf8(store) + ": " + std::to_string(pruned.objects) +
                 " object(s) and " + std::to_string(pruned.indexes) + " block index(es), " +
                 size_text(pruned.bytes) + ", that none of the last " + std::to_string(keep) +
                 " release(s) lists; " + std::to_string(pruned.releases) +
                 " older release record(s) removed\n");
    if (!pruned.problems.empty()) {
        return std::unexpected(
            make_run_error(listing("Cannot remove " + std::to_string(pruned.problems.size()) +
                                       " file(s) of " + quoted_path(store) + ":",
                                   pruned.problems)));
    }
    return {};
}

}  // namespace

std::expected<void, RunError> publish(const PublishArgs& args) {
    if (args.new_key) return make_key_files(*args.new_key);
    std::optional<ReleaseKeyPair> signing_key;
    if (args.sign_key) {
        auto key = read_signing_key(*args.sign_key);
        if (!key) return std::unexpected(std::move(key.error()));
        signing_key = *key;
    }

    auto walked = walk_folder(args.folder);
    if (!walked) {
        return std::unexpected(
            wrap_run_error("Cannot read the release folder " + quoted_path(args.folder),
                           make_run_error(walked.error())));
    }
    // Garbage whatever the outcome: removed at once, so that no later run trips over it.
    std::vector<std::string> not_removed;
    for (const auto& leftover : leave_out_own_files(*walked, args.folder, args.output)) {
        if (auto removed = remove_file(walk_entry_path(args.folder, leftover)); !removed)
            not_removed.push_back(quoted_path(leftover) + ": " + to_string(removed.error()));
    }
    if (!not_removed.empty()) {
        write_stderr(listing("⚠️ Temporary files of an interrupted run could not be removed; "
                             "the manifest does not list them:",
                             not_removed) +
                     "\n");
    }
    if (args.store && store_is_inside(*args.store, args.folder, *walked)) {
        return std::unexpected(make_run_error(
            "Refusing to publish " + quoted_path(args.folder) + " into the store " +
            quoted_path(*args.store) +
            ": the store lies inside the release folder, whose files would then include it "
            "(nothing was written)"));
    }
    if (args.sign_key && args.store && key_is_in_store(*args.sign_key, *args.store)) {
        return std::unexpected(
            make_run_error("Refusing to publish into the store " + quoted_path(*args.store) +
                           ": the signing key " + quoted_path(*args.sign_key) +
                           " lies inside it and would be uploaded with it (nothing was written)"));
    }
    if (args.sign_key && key_is_listed(*args.sign_key, args.folder, *walked)) {
        return std::unexpected(make_run_error(
            "Refusing to publish " + quoted_path(args.folder) + ": the signing key " +
            quoted_path(*args.sign_key) +
            " lies inside it and would be published with the release (nothing was written)"));
    }

    // The indexes of earlier publishes are the program's own, never game files.
    IndexFolder index_folder = take_index_folder(*walked);
    ReleaseCheck check = check_release(*walked);
    check.refusals.insert(check.refusals.end(), index_folder.refusals.begin(),
                          index_folder.refusals.end());
    if (!check.refusals.empty()) {
        return std::unexpected(make_run_error(refusal_listing(args.folder, check.refusals)));
    }
    warn_unlisted("⚠️ Empty folders cannot be listed in a manifest; players will not get them:",
                  check.empty_folders);
    warn_unlisted(
        "⚠️ FIFOs, sockets and devices cannot be listed in a manifest; players will not get "
        "them:",
        check.special_files);
    if (check.files.empty()) {
        write_stderr("⚠️ " + quoted_path(args.folder) +
                     " holds no files: the manifest lists none.\n");
    }

    HashProgress progress;
    ProgressLine line{progress, check.files.size()};
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // A store keeps the indexes beside its objects; the release folder is left as it is.
    IndexWriting indexes{args.store.value_or(args.folder), block_settings(read_settings()),
                         args.store.has_value()};
    HashOutcome hashed = hash_files(
        args.folder, check.files, threads, progress, std::chrono::milliseconds{100},
        [&] { line.tick(); }, indexes.digest());
    line.clear();
    // Every problem at once: what became unlistable since the walk, then what could not be
    // read whole.
    std::vector<std::string> problems;
    if (!hashed.refusals.empty()) problems.push_back(refusal_listing(args.folder, hashed.refusals));
    if (!hashed.failures.empty()) {
        problems.push_back(listing("Cannot read " + std::to_string(hashed.failures.size()) +
                                       " file(s) of " + quoted_path(args.folder) +
                                       " (nothing was written):",
                                   hashed.failures));
    }
    if (!indexes.failures().empty()) {
        std::vector<std::string> failures = indexes.failures();
        std::sort(failures.begin(), failures.end());
        problems.push_back(listing(
            "Cannot write " + std::to_string(failures.size()) + " block index(es) in " +
                quoted_path(args.store.value_or(args.folder)) + " (no manifest was written):",
            failures));
    }
    if (!problems.empty()) {
        std::string message = problems.front();
        for (std::size_t i = 1; i < problems.size(); ++i) message += "\n" + problems[i];
        return std::unexpected(make_run_error(std::move(message)));
    }

    for (auto& file : hashed.listed) file.blocks = indexes.written().contains(file.hash);
    // Every object before the manifest that names them: a player who reads the new manifest
    // finds all of them, and one who read the old one still finds its own.
    ObjectsWritten objects;
    if (args.store) {
        objects = write_objects(*args.store, args.folder, hashed.listed, threads);
        if (!objects.failures.empty()) {
            return std::unexpected(make_run_error(
                listing("Cannot store " + std::to_string(objects.failures.size()) + " file(s) of " +
                            quoted_path(args.folder) + " in " + quoted_path(*args.store) +
                            " (no manifest was written):",
                        objects.failures)));
        }
        for (auto& file : hashed.listed) file.object = true;
    }
    const std::size_t count = hashed.listed.size();
    const std::string text =
        manifest_text(std::move(hashed.listed),
                      signing_key ? std::optional{published_text(now_seconds())} : std::nullopt);
    if (args.output && *args.output == "-") {
        if (auto written = write_standard_output(text); !written) {
            return std::unexpected(wrap_run_error("Cannot write the manifest to standard output",
                                                  make_run_error(to_string(written.error()))));
        }
        return {};
    }
    std::optional<std::string> signature;
    if (signing_key) {
        auto signed_text = sign_release(*signing_key, text);
        if (!signed_text) return std::unexpected(make_run_error(std::move(signed_text.error())));
        // A key file whose halves do not belong together would sign what no updater accepts.
        const auto verified = verify_release(signing_key->public_key, text, *signed_text);
        if (!verified || !*verified) {
            return std::unexpected(make_run_error(
                "Cannot use the signing key " + quoted_path(*args.sign_key) +
                ": its public key does not belong to its private key (nothing was written)"));
        }
        signature = signature_file_text(*signed_text);
    }
    if (args.store) {
        // The store's record of the release comes before its manifest: should the run stop
        // in between, a prune keeps more objects, never fewer.
        auto record = next_release_record(*args.store);
        if (record) {
            if (auto written = replace_file_whole(*record, text); !written) {
                record = std::unexpected(to_string(written.error()));
            } else if (signature) {
                if (auto signed_copy = replace_file_whole(*record + ".sig", *signature);
                    !signed_copy)
                    record = std::unexpected(to_string(signed_copy.error()));
            }
        }
        if (!record) {
            return std::unexpected(wrap_run_error("Cannot record the release in " +
                                                      quoted_path(*args.store) +
                                                      " (no manifest was written)",
                                                  make_run_error(record.error())));
        }
    }
    const std::string target =
        args.output ? *args.output
                    : walk_entry_path(args.store.value_or(args.folder), manifest_name);
    if (auto written = replace_file_whole(target, text); !written) {
        return std::unexpected(wrap_run_error("Cannot write " + quoted_path(target),
                                              make_run_error(to_string(written.error()))));
    }
    if (signature) {
        const std::string signature_target = target + ".sig";
        if (auto written = replace_file_whole(signature_target, *signature); !written) {
            return std::unexpected(wrap_run_error("Cannot write " + quoted_path(signature_target),
                                                  make_run_error(to_string(written.error()))));
        }
    }
    // Only once the manifest names the new indexes may the old ones go: a player reading the
    // previous manifest meanwhile still finds its indexes.
    // A store keeps every index until a prune: the releases before this one still use them.
    if (const auto stale =
            args.store ? std::vector<std::string>{}
                       : remove_stale_indexes(args.folder, index_folder.own, indexes.written());
        !stale.empty()) {
        write_stderr(listing("⚠️ Block indexes of an earlier release could not be removed; the "
                             "manifest does not name them:",
                             stale) +
                     "\n");
    }
    // The path as typed, unquoted; a terminal gets it without anything it would act on.
    write_stdout("✅ Wrote " + shown_on(display_wtf8(target), is_terminal(StdStream::out)) +
                 (signature ? " and its signature" : "") + ": " + std::to_string(count) +
                 " file(s), " + size_text(progress.bytes_done.load()) +
                 (args.store ? "; " + std::to_string(objects.objects) + " new object(s), " +
                                   size_text(objects.bytes)
                             : std::string{}) +
                 "\n");
    if (args.prune) return prune(*args.store, *args.prune);
    return {};
}

}  // namespace tarnwick
