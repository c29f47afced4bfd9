#include "bin/manifest/publish.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bin/manifest/hash_files.hpp"
#include "bin/manifest/manifest_writer.hpp"
#include "bin/manifest/release_check.hpp"
#include "support/folder_walk.hpp"
#include "support/terminal.hpp"
#include "text/utf16.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view manifest_name = "manifest.json";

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

// The manifest must not list itself: neither the manifest beside the files, which the
// updater fetches under the same URL as a file of that name, nor the output file wherever
// inside the folder it is, since its digest changes with every write.
void leave_out_manifest(std::vector<WalkEntry>& entries, const std::string& root,
                        const std::optional<std::string>& output) {
    std::optional<FileIdentity> output_identity;
    if (output && *output != "-") output_identity = file_identity(*output);
    std::erase_if(entries, [&](const WalkEntry& entry) {
        if (entry.kind != WalkKind::file) return false;
        if (entry.path == manifest_name) return true;
        return output_identity &&
               equal_ignoring_ascii_case(last_name(entry.path), last_name(*output)) &&
               file_identity(walk_entry_path(root, entry.path)) == output_identity;
    });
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

}  // namespace

std::expected<void, RunError> publish(const PublishArgs& args) {
    auto walked = walk_folder(args.folder);
    if (!walked) {
        return std::unexpected(
            wrap_run_error("Cannot read the release folder " + display_path(args.folder),
                           make_run_error(walked.error())));
    }
    leave_out_manifest(*walked, args.folder, args.output);

    ReleaseCheck check = check_release(*walked);
    if (!check.refusals.empty()) {
        return std::unexpected(make_run_error(
            listing("Refusing to publish " + display_path(args.folder) + ": " +
                        std::to_string(check.refusals.size()) +
                        " problem(s) would break players' installations (nothing was written):",
                    check.refusals)));
    }
    if (!check.empty_folders.empty()) {
        std::vector<std::string> shown;
        for (const auto& folder : check.empty_folders) shown.push_back(display_path(folder));
        write_stderr(
            listing("⚠️ Empty folders cannot be listed in a manifest; players will not "
                    "get them:",
                    shown) +
            "\n");
    }
    if (check.files.empty()) {
        write_stderr("⚠️ " + display_path(args.folder) +
                     " holds no files: the manifest lists none.\n");
    }

    HashProgress progress;
    ProgressLine line{progress, check.files.size()};
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    HashOutcome hashed = hash_files(args.folder, check.files, threads, progress,
                                    std::chrono::milliseconds{100}, [&] { line.tick(); });
    line.clear();
    if (!hashed.failures.empty()) {
        return std::unexpected(make_run_error(
            listing("Cannot read " + std::to_string(hashed.failures.size()) + " file(s) of " +
                        display_path(args.folder) + " (nothing was written):",
                    hashed.failures)));
    }

    const std::size_t count = hashed.listed.size();
    const std::string text = manifest_text(std::move(hashed.listed));
    if (args.output && *args.output == "-") {
        write_stdout(text);
        return {};
    }
    const std::string target =
        args.output ? *args.output : walk_entry_path(args.folder, manifest_name);
    if (auto written = replace_file_whole(target, text); !written) {
        return std::unexpected(wrap_run_error("Cannot write " + display_path(target),
                                              make_run_error(written.error())));
    }
    write_stdout("✅ Wrote " + display_wtf8(target) + ": " + std::to_string(count) + " file(s), " +
                 size_text(progress.bytes_done.load()) + "\n");
    return {};
}

}  // namespace tarnwick
