#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One file's record: the expected digest text, stored unchanged, the file's length in
// bytes when the manifest lists one, and whether it names a block index of its own. The digest
// views memory owned by the Manifest it came from (or by the caller), which must outlive it;
// building one from a temporary string does not compile.
struct FileEntry {
    std::string_view hash;
    std::optional<std::uint64_t> size;
    // The entry's "blocks" member is exactly ".tarnwick-blocks/<its own digest>.blocks": the
    // only index an updater fetches. Any other value counts as none, so that a manifest
    // cannot point the updater at some other file of the host.
    bool blocks = false;
    // The entry's "object" member is exactly "objects/<first two digits>/<its own digest>"
    // and the digest is 64 lower-case hexadecimal digits: the file is fetched from that path
    // of a store instead of its own. Any other value counts as none (the file is fetched by
    // its path), so that a manifest cannot point the updater at some other file of the host.
    bool object = false;

    constexpr FileEntry() = default;
    constexpr FileEntry(std::string_view digest, std::optional<std::uint64_t> bytes = {})
        : hash(digest), size(bytes) {}
    constexpr FileEntry(const char* digest, std::optional<std::uint64_t> bytes = {})
        : hash(digest), size(bytes) {}
    FileEntry(std::string&&, std::optional<std::uint64_t> = {}) = delete;
};

// The manifest: one entry per path, visited in the byte order of the paths. It keeps one
// small record per entry pointing into a block of text, instead of a heap block per string
// and a node per entry, so a million entries cost a few allocations. When the paths were
// already in order, the block is the decoded text it was read from (a string with escapes
// points into a second block that holds it resolved); otherwise the paths and digests are
// laid out anew in path order, so that every pass over them reads memory in sequence. The
// views it hands out stay valid as long as the manifest lives.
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

    // Where one entry's path and digest stand: offsets into the text, or into the resolved
    // strings when `escaped_bit` is set. Every 64-bit value is a possible size, so whether
    // the entry lists one is a bit of `hash_size`, which no string comes near.
    struct Record {
        std::size_t path_offset;
        std::size_t path_size;
        std::size_t hash_offset;
        std::size_t hash_size;  // with `sized_bit` set when `size` holds the listed size,
                                // `blocks_bit` when the entry names its block index,
                                // `object_bit` when it names its object in a store
        std::uint64_t size;
    };
    static constexpr std::size_t escaped_bit = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
    static constexpr std::size_t sized_bit = escaped_bit;
    static constexpr std::size_t blocks_bit = sized_bit >> 1;
    static constexpr std::size_t object_bit = blocks_bit >> 1;
    static constexpr std::size_t flag_bits = sized_bit | blocks_bit | object_bit;

    Manifest() = default;
    // Moving keeps every view valid: both blocks live on the heap.
    Manifest(Manifest&&) noexcept = default;
    Manifest& operator=(Manifest&&) noexcept = default;

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // The entry at `index` in path order.
    File operator[](std::size_t index) const {
        const Record& r = records_[index];
        FileEntry entry{text_at(r.hash_offset, r.hash_size & ~flag_bits)};
        if ((r.hash_size & sized_bit) != 0) entry.size = r.size;
        entry.blocks = (r.hash_size & blocks_bit) != 0;
        entry.object = (r.hash_size & object_bit) != 0;
        return {text_at(r.path_offset, r.path_size), entry};
    }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, records_.size()}; }
    // The entry for `path`; nothing when the manifest does not list it.
    std::optional<FileEntry> find(std::string_view path) const;
    // The top-level "published" member when it is a string (the last one when repeated), as
    // written; its form is not checked here.
    const std::optional<std::string>& published() const { return published_; }

    std::string_view text_at(std::size_t offset, std::size_t size) const {
        const char* base = (offset & escaped_bit) != 0 ? escaped_->data() : text_->data();
        return {base + (offset & ~escaped_bit), size};
    }

  private:
    friend class ManifestBuilder;

    std::unique_ptr<std::string> text_ = std::make_unique<std::string>();
    std::unique_ptr<std::string> escaped_ = std::make_unique<std::string>();
    std::vector<Record> records_;  // sorted by path, one per path
    std::optional<std::string> published_;
};

// Collects entries in document order and makes the Manifest: a later entry for a path
// replaces an earlier one.
class ManifestBuilder {
  public:
    // `text`: what the entries are read from, kept by the manifest.
    explicit ManifestBuilder(std::string text = {});

    // Adds an entry whose strings are copied in.
    void add(std::string_view path, std::string_view hash,
             std::optional<std::uint64_t> size = std::nullopt, bool blocks = false,
             bool object = false);

    // For a reader that leaves strings in place: the text, the block for resolved strings,
    // and one entry given by offsets (Manifest::escaped_bit set for the second block,
    // Manifest::sized_bit in `hash_size` when it lists a size, Manifest::blocks_bit when it
    // names its block index, Manifest::object_bit when it names its object).
    const std::string& text() const { return *manifest_.text_; }
    std::string& escaped() { return *manifest_.escaped_; }
    const std::string& escaped_text() const { return *manifest_.escaped_; }
    void commit(const Manifest::Record& record) { manifest_.records_.push_back(record); }
    void set_published(std::string text) { manifest_.published_ = std::move(text); }

    Manifest finish() &&;

  private:
    void lay_out_in_order();

    Manifest manifest_;
};

// Reads the manifest text in one pass, without building a document tree. Fails with the
// reader's message followed by " at line L column C".
// The manifest keeps the text (moved in, or copied from a caller who keeps it).
std::expected<Manifest, std::string> parse_manifest(std::string text);

// The folder of a release that holds the block indexes, and the path of the index of the
// file whose digest is `hash`: ".tarnwick-blocks/<hash>.blocks".
inline constexpr std::string_view blocks_folder = ".tarnwick-blocks";
std::string block_index_path(std::string_view hash);

// The folder of a store that holds one object per distinct content, and the path of the
// object whose digest is `hash`: "objects/<its first two digits>/<hash>". Objects never
// change once written, so a host may cache them for good.
inline constexpr std::string_view objects_folder = "objects";
std::string object_path(std::string_view hash);

}  // namespace tarnwick
