#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"
#include "support/file_error.hpp"
#include "support/file_stamp.hpp"
#include "support/folder_walk.hpp"

// What the updater remembers of the files it verified or wrote in an installation folder,
// so that a launch with nothing to update reads none of them again, and so that files a
// release no longer lists can be told from the player's own.
namespace tarnwick {

// The record's name in the installation folder; no game file is called so.
inline constexpr const char* install_record_name = ".tarnwick-installed";

// One file as it was last verified or written: its manifest path, the digest its content
// had, and its stamp then.
struct RecordedFile {
    std::string path;
    std::string hash;
    FileStamp stamp;
    friend bool operator==(const RecordedFile&, const RecordedFile&) = default;
};

struct InstallRecord {
    FileIdentity folder;   // the installation folder it was written in
    std::string release;   // release_digest of the manifest its files matched
    bool complete = false;  // the run that wrote it left every listed file in place
    std::vector<RecordedFile> files;  // sorted by path, one per path

    // The file recorded at `path`; nothing when none is.
    const RecordedFile* find(std::string_view path) const;
    friend bool operator==(const InstallRecord&, const InstallRecord&) = default;
};

// The record as text: a header of four lines, then one line per file (digest, size,
// modification and change times, device, index, path). Files whose paths hold a line break
// are left out: they are simply hashed every time.
std::string format_install_record(const InstallRecord& record);

// The record in `text`; nothing when anything in it is malformed (a record that cannot be
// read whole vouches for nothing).
std::optional<InstallRecord> parse_install_record(std::string_view text);

// Names a release by its content: the digest of every listed path and its digest.
std::string release_digest(const Manifest& manifest);

// Whether a listed file, whose manifest digest is `hash` and size `listed_size`, may be
// taken as current without reading it: the record holds it with that digest and its stamp
// now is the recorded one (the same file, the same size, neither time moved).
bool vouches_for(const RecordedFile& recorded, std::string_view hash,
                 std::optional<std::uint64_t> listed_size, const FileStamp& now);

// The record of `install_dir`; nothing when there is none, it cannot be read, it is
// malformed or larger than a record grows, or it was written for another folder.
std::optional<InstallRecord> read_install_record(const std::string& install_dir);

// Writes the record whole (a temporary file renamed into place). Fails with the system's
// message.
std::expected<void, FileError> write_install_record(const std::string& install_dir,
                                                    const InstallRecord& record);

}  // namespace tarnwick
