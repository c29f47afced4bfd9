/*
 * Finds recorded files that a manifest lacks and deletes those whose content is unchanged. The
 * candidates come from comparing names alone; each is checked against the disk just before its
 * deletion, and the folders are cleared last.
 */
#include "manifest/dropped_files.hpp"

#include <unordered_set>

#include "manifest/local_files.hpp"
#include "support/file_stamp.hpp"
#include "support/file_key.hpp"
#include "support/file_write.hpp"
#include "support/file_digest.hpp"
#include "support/paths.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

std::vector<RecordedFile> dropped_files(const InstallRecord& record, const Manifest& manifest,
                                        const std::string& install_dir) {
    std::unordered_set<std::string> listed;
    listed.reserve(manifest.size());
    // Both sides go through the same join and key, so names the system treats as one meet in the
    // set.
    for (const auto file : manifest) listed.insert(local_file_key(join_local_path(install_dir, file.path)));
    std::vector<RecordedFile> dropped;
    for (const auto& file : record.files) {
        // Refused before it is joined, so a recorded path leading outside the folder never becomes
        // a candidate for deletion.
        if (refused_path_reason(file.path)) continue;
        if (listed.contains(local_file_key(join_local_path(install_dir, file.path)))) continue;
        dropped.push_back(file);
    }
    return dropped;
}

bool still_as_installed(const RecordedFile& file, const std::string& install_dir,
                        bool verify_all) {
    const std::string local_path = join_local_path(install_dir, file.path);
    const auto stamp = file_stamp(local_path);
    // A file already gone has no stamp, and so is not reported as removed.
    if (!stamp) return false;
    if (!verify_all && *stamp == file.stamp) return true;
    const auto digest = file_digest(local_path);
    return digest && digest->hash == file.hash;
}

std::vector<std::string> remove_dropped_files(const std::vector<RecordedFile>& dropped,
                                              const std::string& install_dir, bool verify_all) {
    std::vector<std::string> removed;
    std::unordered_set<std::string> folders;
    for (const auto& file : dropped) {
        if (!still_as_installed(file, install_dir, verify_all)) continue;
        const std::string local_path = join_local_path(install_dir, file.path);
        if (!remove_file(local_path)) continue;
        removed.push_back(file.path);
        folders.insert(parent_folder(local_path));
    }
    // Deepest first, each one up to the installation folder, stopping at the first that
    // still holds something.
    for (std::string folder : folders) {
        while (folder != install_dir && folder != "." && !folder.empty()) {
            if (!remove_empty_folder(folder)) break;
            folder = parent_folder(folder);
        }
    }
    return removed;
}

}  // namespace tarnwick
