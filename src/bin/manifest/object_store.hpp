#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bin/manifest/manifest_writer.hpp"

namespace tarnwick {

// A store is what a studio uploads instead of its release folder: one object per distinct
// content under objects/, the block indexes under .tarnwick-blocks/, the manifest of the
// latest release and, under releases/, a copy of every manifest written into it, which is
// how the store knows which objects its recent releases still need.

// What writing a release's objects into a store did.
struct ObjectsWritten {
    std::size_t objects = 0;  // objects added
    std::uint64_t bytes = 0;  // their bytes
    // One line per content that could not be stored: the release path, then what failed
    // (reading it, "changed while it was read", or writing the object); sorted.
    std::vector<std::string> failures;
};

// Copies into `store` the content of every listed file of `folder` whose object the store
// lacks, once per digest, on `threads` threads. An object is written under a temporary name
// and renamed into place only once the copy's own digest is the listed one, so that an
// object's name always tells its content; an object already there is never written again.
ObjectsWritten write_objects(const std::string& store, const std::string& folder,
                             const std::vector<ListedFile>& files, unsigned threads);

// The release records of a store: "releases/<number>.json", numbered in the order they were
// written (8 digits or more). The next record's path; fails with the system's message when
// the folder cannot be made.
std::expected<std::string, std::string> next_release_record(const std::string& store);

// What a prune removed, or why it removed nothing.
struct Pruned {
    std::size_t releases = 0;  // records of older releases
    std::size_t objects = 0;
    std::size_t indexes = 0;
    std::uint64_t bytes = 0;  // of the objects and indexes
    // Why nothing was removed (a record of a kept release cannot be read), or one line per
    // file that could not be removed.
    std::vector<std::string> problems;
};

// Removes the objects and block indexes of `store` that none of its last `keep` release
// records lists, and the records before those. Removes nothing when one of the kept records
// cannot be read as a manifest, since its objects could not be told apart.
Pruned prune_store(const std::string& store, std::uint64_t keep);

}  // namespace tarnwick
