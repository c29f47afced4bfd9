#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One file's record: the expected digest text, stored unchanged. It views memory owned by
// the Manifest it came from (or by the caller), which must outlive it; building one from a
// temporary string does not compile.
struct FileEntry {
    std::string_view hash;

    constexpr FileEntry() = default;
    constexpr FileEntry(std::string_view digest) : hash(digest) {}
    constexpr FileEntry(const char* digest) : hash(digest) {}
    FileEntry(std::string&&) = delete;
};

// The manifest: one entry per path, visited in the byte order of the paths. Paths and
// digests sit back to back in one block of text, with one small record per entry, rather
// than in a heap block per string and a node per entry: a million entries cost a few
// allocations. The views it hands out stay valid as long as the manifest lives and is not
// moved.
class Manifest {
  public:
    struct File {
        std::string_view path;
        FileEntry entry;
    };

    class Iterator {
      public:
        Iterator(const Manifest* manifest, std::size_t index)
            : manifest_(manifest), index_(index) {}
        File operator*() const { return (*manifest_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

      private:
        const Manifest* manifest_;
        std::size_t index_;
    };

    Manifest() = default;

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // The entry at `index` in path order.
    File operator[](std::size_t index) const {
        const Record& r = records_[index];
        const char* path = storage_.data() + r.offset;
        return {{path, r.path_size}, FileEntry{std::string_view{path + r.path_size, r.hash_size}}};
    }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, records_.size()}; }
    // The entry for `path`; nothing when the manifest does not list it.
    std::optional<FileEntry> find(std::string_view path) const;

    // Where one entry's path and, right after it, its digest stand in the storage.
    struct Record {
        std::size_t offset;
        std::size_t path_size;
        std::size_t hash_size;
    };

  private:
    friend class ManifestBuilder;

    std::string storage_;
    std::vector<Record> records_;  // sorted by path, one per path
};

// Collects entries in document order and makes the Manifest: a later entry for a path
// replaces an earlier one.
class ManifestBuilder {
  public:
    // `text_size`: the size of the text the entries come from, which bounds what they need
    // (memory set aside but never written costs nothing).
    explicit ManifestBuilder(std::size_t text_size = 0);

    void add(std::string_view path, std::string_view hash);

    // For a reader that writes strings straight into place: the path, then the digest, are
    // appended to `storage()`; `commit` then records them as one entry.
    std::string& storage() { return manifest_.storage_; }
    void commit(std::size_t path_offset, std::size_t path_size);

    Manifest finish() &&;

  private:
    Manifest manifest_;
};

// Reads the manifest text in one pass, without building a document tree. Fails with the
// reader's message followed by " at line L column C".
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The same in two halves, so that a caller can let go of the text before the entries are
// put in order: the entries in document order, then finish() on them.
std::expected<ManifestBuilder, std::string> read_manifest_entries(std::string_view text);

}  // namespace tarnwick
