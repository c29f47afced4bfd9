#pragma once

#include <string>
#include <vector>

#include "manifest/install_record.hpp"
#include "manifest/manifest.hpp"

// Files that an earlier release installed and the new one no longer lists. Only what the
// updater itself verified or wrote, and only while it still holds what was installed, is
// ever removed: saves, mods, logs and anything the player changed are left alone.
namespace tarnwick {

// The recorded files that `manifest` does not list, compared as this system compares names
// (on Windows, "Data/Old.pak" is still listed when the manifest holds "data/old.pak"), in
// path order. Paths the installation may not use are left out.
std::vector<RecordedFile> dropped_files(const InstallRecord& record, const Manifest& manifest,
                                        const std::string& install_dir);

// Whether the file a dropped entry names still holds what was installed: its stamp is the
// recorded one, or, when it moved or `verify_all` is set, its digest is the recorded one.
bool still_as_installed(const RecordedFile& file, const std::string& install_dir,
                        bool verify_all);

// Removes every dropped file that still holds what was installed, and then each folder
// that this left empty (never the installation folder itself). Returns the paths removed.
std::vector<std::string> remove_dropped_files(const std::vector<RecordedFile>& dropped,
                                              const std::string& install_dir, bool verify_all);

}  // namespace tarnwick
