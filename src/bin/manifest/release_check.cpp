/*
 * Sorts what a folder walk found into files to list, things to warn about and refusals. Each entry
 * passes the UTF-8 test, then the Windows name test, and only then is sorted by its kind; the
 * first test it fails decides its one refusal. Collisions need all accepted files at once, so they
 * are looked for after the loop. Refusals gather in a set, which both sorts them and merges equal
 * lines.
 */
#include "bin/manifest/release_check.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "bin/manifest/name_rules.hpp"
#include "support/windows_names.hpp"
#include "text/shown_text.hpp"
#include "text/utf8.hpp"

namespace tarnwick {

namespace {

// The problem of the first component of `path` that has one: the path up to and including
// that component, and why.
std::optional<std::pair<std::string, std::string>> name_problem(std::string_view path) {
    // Walks the components from the left, so the topmost bad folder is the one named. For
    // "data/AUX.fifo/x" the second round has start 5 and a name of 8 characters, and returns the
    // first 13, "data/AUX.fifo".
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        const auto name = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (auto problem = windows_name_problem(name)) {
            return std::pair{std::string{path.substr(0, start + name.size())}, *problem};
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// Names that collide when case is ignored: the files and folders behind one folded path.
struct FoldedName {
    // Sets, so that a folder met again through each file below it counts once.
    std::set<std::string> files;
    std::set<std::string> folders;
};

// Compares whole paths and not single names: "a/x" and "b/X" do not collide. Folders are known
// only through the files below them.
void find_case_collisions(const std::vector<std::string>& files, std::vector<std::string>& out) {
    std::map<std::string, FoldedName> names;
    for (const auto& file : files) {
        names[fold_case(file)].files.insert(file);
        // Each slash ends one folder above the file: "data/maps/harbour.pak" adds "data" and
        // "data/maps".
        for (auto cut = file.find('/'); cut != std::string::npos; cut = file.find('/', cut + 1)) {
            const std::string folder = file.substr(0, cut);
            names[fold_case(folder)].folders.insert(folder);
        }
    }
    // A collision takes at least one file and two spellings in total. "Data" as a folder and
    // "data" as a file make 1 + 1 and are reported; a file alone makes 1 and is passed over.
    for (const auto& [folded, name] : names) {
        // Folders whose names differ in case alone merge into one on Windows, harmlessly.
        if (name.files.empty() || name.files.size() + name.folders.size() < 2) continue;
        std::string line;
        for (const auto& folder : name.folders) line += quoted_path(folder) + " (a folder), ";
        for (const auto& file : name.files) line += quoted_path(file) + ", ";
        // Drops the last ", ". The test above guarantees at least one file, so the line is never
        // shorter than that.
        line.resize(line.size() - 2);
        line += ": the same name when case is ignored, and Windows holds only one of them";
        out.push_back(std::move(line));
    }
}

}  // namespace

ReleaseCheck check_release(const std::vector<WalkEntry>& entries) {
    ReleaseCheck check;
    std::set<std::string> refusals;
    std::vector<std::string> named_files;
    for (const auto& entry : entries) {
        if (!is_valid_utf8(entry.path)) {
            refusals.insert(quoted_path(entry.path) +
                            ": the name is not valid UTF-8, so the updater could not name it");
            continue;
        }
        // Comes before the kind is looked at, so a badly named FIFO or empty folder is refused
        // too, not just warned about. "CON/a.txt" and "CON/b.txt" both give the line for "CON",
        // which the set keeps once.
        if (auto problem = name_problem(entry.path)) {
            refusals.insert(quoted_path(problem->first) + ": the name " + problem->second);
            continue;
        }
        switch (entry.kind) {
            case WalkKind::file:
                named_files.push_back(entry.path);
                break;
            case WalkKind::empty_folder:
                check.empty_folders.push_back(entry.path);
                break;
            case WalkKind::special:
                check.special_files.push_back(entry.path);
                break;
            case WalkKind::link_outside:
                refusals.insert(quoted_path(entry.path) + ": a link to " +
                                quoted_path(entry.detail) + ", outside the folder");
                break;
            case WalkKind::link_broken:
                refusals.insert(quoted_path(entry.path) +
                                ": a link whose target cannot be found: " + entry.detail);
                break;
            case WalkKind::link_loop:
                refusals.insert(quoted_path(entry.path) +
                                ": a link that leads back to a folder above it");
                break;
            case WalkKind::unreadable:
                refusals.insert(quoted_path(entry.path) + ": cannot be read: " + entry.detail);
                break;
        }
    }
    std::vector<std::string> collisions;
    find_case_collisions(named_files, collisions);
    refusals.insert(collisions.begin(), collisions.end());
    check.refusals.assign(refusals.begin(), refusals.end());
    // Moved only after the collision search has read it. Colliding files remain in the list, so a
    // caller must look at `refusals` before using it.
    check.files = std::move(named_files);
    std::sort(check.empty_folders.begin(), check.empty_folders.end());
    std::sort(check.special_files.begin(), check.special_files.end());
    return check;
}

}  // namespace tarnwick
