#include "manifest/manifest.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "manifest/json_reader.hpp"

namespace tarnwick {
namespace {

using json::Read;
using json::Reader;
using json::ReadError;

// A record's own error (missing or duplicate field, wrong length) is placed after the
// object or array has been closed as far as the text allows: whitespace is taken and a
// closing bracket of that kind too, so "{}" reports its missing field after the "}".
ReadError record_error(Reader& reader, int closing, std::string message) {
    if (reader.peek_past_whitespace() == closing) reader.eat();
    return reader.error_here(std::move(message));
}

// Steps to the next member of an object whose "{" has been taken and reads its key with
// `read_key` once its opening quote is taken. Returns false, with the "}" peeked but not
// taken, when the object ends.
template <class ReadKey>
Read<bool> next_key(Reader& reader, bool& first, ReadKey&& read_key) {
    int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing an object"));
    if (c == '}') return false;
    if (first) {
        first = false;
        if (c != '"') return std::unexpected(reader.error_at_peek("key must be a string"));
    } else if (c == ',') {
        reader.eat();
        c = reader.peek_past_whitespace();
        if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
        if (c == '}') return std::unexpected(reader.error_at_peek("trailing comma"));
        if (c != '"') return std::unexpected(reader.error_at_peek("key must be a string"));
    } else {
        return std::unexpected(reader.error_at_peek("expected `,` or `}`"));
    }
    reader.eat();
    if (auto read = read_key(); !read) return std::unexpected(read.error());
    return true;
}

// The same, reading the key into `key`.
Read<bool> next_key(Reader& reader, bool& first, std::string& key) {
    return next_key(reader, first, [&] { return reader.read_string(key); });
}

Read<void> colon(Reader& reader) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing an object"));
    if (c != ':') return std::unexpected(reader.error_at_peek("expected `:`"));
    reader.eat();
    return {};
}

// The end of a one-element array that stands for a record: only "]" may follow.
Read<void> close_positional(Reader& reader) {
    const int c = reader.peek_past_whitespace();
    if (c == ']') {
        reader.eat();
        return {};
    }
    if (c == ',') {
        reader.eat();
        if (reader.peek_past_whitespace() == ']') {
            return std::unexpected(reader.error_at_peek("trailing comma"));
        }
        return std::unexpected(reader.error_at_peek("trailing characters"));
    }
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a list"));
    return std::unexpected(reader.error_at_peek("trailing characters"));
}

// Takes the "[" of a record written as a one-element array and checks that an element
// follows. An empty array fails with `empty_message`, placed after its "]".
Read<void> open_positional(Reader& reader, const char* empty_message) {
    reader.eat();
    const int c = reader.peek_past_whitespace();
    if (c == ']') return std::unexpected(record_error(reader, ']', empty_message));
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a list"));
    return {};
}

using Span = Reader::Span;

// Whether a member name is `name`: compared at its known width, which takes a few
// instructions instead of a library call for every member of every entry.
template <std::size_t N>
bool key_is(const std::string& key, const char (&name)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// Reads a digest where it stands (or resolved into `escaped`).
Read<void> read_hash(Reader& reader, Span& hash, std::string& escaped) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c != '"') return std::unexpected(reader.invalid_type("a string"));
    reader.eat();
    auto span = reader.read_string_span(escaped);
    if (!span) return std::unexpected(span.error());
    hash = *span;
    return {};
}

// Reads an entry's size in bytes. A null leaves it unlisted, as an absent member does.
Read<void> read_size(Reader& reader, std::optional<std::uint64_t>& size) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c == 'n') return reader.skip_value();
    auto value = reader.read_unsigned("u64");
    if (!value) return std::unexpected(value.error());
    size = *value;
    return {};
}

// Reads one entry's digest into `hash` and its size, when it lists one, into `size`; `key`
// is scratch for member names.
// A member kept only when it is a string: any other value is skipped like an unknown member,
// and of two the later one counts.
Read<void> read_path_member(Reader& reader, Span& value, bool& has_value, std::string& escaped) {
    if (auto read = colon(reader); !read) return read;
    has_value = false;
    if (reader.peek_past_whitespace() != '"') return reader.skip_value();
    reader.eat();
    auto span = reader.read_string_span(escaped);
    if (!span) return std::unexpected(span.error());
    value = *span;
    has_value = true;
    return {};
}

// The members of an entry besides its digest and size that name other files of the host.
struct EntryPaths {
    Span blocks;
    bool has_blocks = false;
    Span object;
    bool has_object = false;
};

Read<void> read_entry(Reader& reader, Span& hash, std::optional<std::uint64_t>& size,
                      EntryPaths& paths, std::string& escaped, std::string& key) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c == '[') {
        if (auto opened = open_positional(
                reader, "invalid length 0, expected struct FileEntry with 1 element");
            !opened) {
            return opened;
        }
        if (auto read = read_hash(reader, hash, escaped); !read) return read;
        return close_positional(reader);
    }
    if (c != '{') return std::unexpected(reader.invalid_type("struct FileEntry"));
    reader.eat();
    bool first = true;
    bool seen_hash = false;
    bool seen_size = false;
    for (;;) {
        const auto more = next_key(reader, first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (key_is(key, "hash")) {
            if (seen_hash) {
                return std::unexpected(record_error(reader, '}', "duplicate field `hash`"));
            }
            seen_hash = true;
            if (auto read = colon(reader); !read) return read;
            if (auto read = read_hash(reader, hash, escaped); !read) return read;
        } else if (key_is(key, "size")) {
            if (seen_size) {
                return std::unexpected(record_error(reader, '}', "duplicate field `size`"));
            }
            seen_size = true;
            if (auto read = colon(reader); !read) return read;
            if (auto read = read_size(reader, size); !read) return read;
        } else if (key_is(key, "blocks")) {
            if (auto read = read_path_member(reader, paths.blocks, paths.has_blocks, escaped);
                !read)
                return read;
        } else if (key_is(key, "object")) {
            if (auto read = read_path_member(reader, paths.object, paths.has_object, escaped);
                !read)
                return read;
        } else {
            if (auto read = colon(reader); !read) return read;
            if (auto read = reader.skip_value(); !read) return read;
        }
    }
    if (!seen_hash) return std::unexpected(record_error(reader, '}', "missing field `hash`"));
    reader.eat();
    return {};
}

std::size_t offset_of(const Span& span) {
    return span.escaped ? span.offset | Manifest::escaped_bit : span.offset;
}

std::string_view span_text(const ManifestBuilder& files, const Span& span) {
    const std::string& block = span.escaped ? files.escaped_text() : files.text();
    return std::string_view{block}.substr(span.offset, span.size);
}

// Whether an entry's "blocks" value is the one index path its own digest gives.
bool names_own_index(const ManifestBuilder& files, const Span& blocks, const Span& hash) {
    return span_text(files, blocks) == block_index_path(span_text(files, hash));
}

bool is_digest(std::string_view hash) {
    return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Whether an entry's "object" value is the one object path its own digest gives. The digest
// must be one: it becomes part of a URL, where "../" or "%2F" would lead elsewhere.
bool names_own_object(const ManifestBuilder& files, const Span& object, const Span& hash) {
    const std::string_view digest = span_text(files, hash);
    return is_digest(digest) && span_text(files, object) == object_path(digest);
}

// Each path and digest is recorded where it stands in the text.
Read<void> read_files(Reader& reader, ManifestBuilder& files) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c != '{') return std::unexpected(reader.invalid_type("a map"));
    reader.eat();
    bool first = true;
    std::string& escaped = files.escaped();
    std::string member;  // scratch for the member names inside an entry
    for (;;) {
        Span path;
        const auto more = next_key(reader, first, [&]() -> Read<void> {
            auto span = reader.read_string_span(escaped);
            if (!span) return std::unexpected(span.error());
            path = *span;
            return {};
        });
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto read = colon(reader); !read) return read;
        Span hash;
        std::optional<std::uint64_t> size;
        EntryPaths paths;
        if (auto read = read_entry(reader, hash, size, paths, escaped, member); !read) {
            return read;
        }
        std::size_t hash_size = hash.size;
        if (size) hash_size |= Manifest::sized_bit;
        if (paths.has_blocks && names_own_index(files, paths.blocks, hash))
            hash_size |= Manifest::blocks_bit;
        if (paths.has_object && names_own_object(files, paths.object, hash))
            hash_size |= Manifest::object_bit;
        files.commit({offset_of(path), path.size, offset_of(hash), hash_size, size.value_or(0)});
    }
    reader.eat();
    return {};
}

Read<void> read_manifest(Reader& reader, ManifestBuilder& files) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c == '[') {
        if (auto opened = open_positional(
                reader, "invalid length 0, expected struct Manifest with 1 element");
            !opened) {
            return opened;
        }
        if (auto read = read_files(reader, files); !read) return read;
        return close_positional(reader);
    }
    if (c != '{') return std::unexpected(reader.invalid_type("struct Manifest"));
    reader.eat();
    bool first = true;
    bool seen_files = false;
    std::string key;
    for (;;) {
        const auto more = next_key(reader, first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (key_is(key, "files")) {
            if (seen_files) {
                return std::unexpected(record_error(reader, '}', "duplicate field `files`"));
            }
            seen_files = true;
            if (auto read = colon(reader); !read) return std::unexpected(read.error());
            if (auto read = read_files(reader, files); !read) return read;
        } else if (key_is(key, "published")) {
            // Kept as text for whoever checks it: a reader that does not care skips it, and
            // a value that is no string is skipped as any other member is.
            if (auto read = colon(reader); !read) return std::unexpected(read.error());
            if (reader.peek_past_whitespace() == '"') {
                reader.eat();
                std::string published;
                if (auto read = reader.read_string(published); !read) return read;
                files.set_published(std::move(published));
            } else if (auto read = reader.skip_value(); !read) {
                return std::unexpected(read.error());
            }
        } else {
            if (auto read = colon(reader); !read) return std::unexpected(read.error());
            if (auto read = reader.skip_value(); !read) return std::unexpected(read.error());
        }
    }
    if (!seen_files) return std::unexpected(record_error(reader, '}', "missing field `files`"));
    reader.eat();
    return {};
}

}  // namespace

std::optional<FileEntry> Manifest::find(std::string_view path) const {
    std::size_t low = 0, high = records_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = (*this)[middle].path.compare(path);
        if (order == 0) return (*this)[middle].entry;
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return std::nullopt;
}

ManifestBuilder::ManifestBuilder(std::string text) {
    *manifest_.text_ = std::move(text);
    // An entry takes well over 64 bytes of text; what is set aside and never written is
    // never given memory by the system.
    manifest_.records_.reserve(manifest_.text_->size() / 64);
}

std::string block_index_path(std::string_view hash) {
    return std::string{blocks_folder} + "/" + std::string{hash} + ".blocks";
}

std::string object_path(std::string_view hash) {
    return std::string{objects_folder} + "/" + std::string{hash.substr(0, 2)} + "/" +
           std::string{hash};
}

void ManifestBuilder::add(std::string_view path, std::string_view hash,
                          std::optional<std::uint64_t> size, bool blocks, bool object) {
    std::string& escaped = *manifest_.escaped_;
    const std::size_t offset = escaped.size();
    escaped += path;
    escaped += hash;
    commit({offset | Manifest::escaped_bit, path.size(),
            (offset + path.size()) | Manifest::escaped_bit,
            hash.size() | (size ? Manifest::sized_bit : 0) | (blocks ? Manifest::blocks_bit : 0) |
                (object ? Manifest::object_bit : 0),
            size.value_or(0)});
}

namespace {

using Record = Manifest::Record;

// Eight bytes of `path` from `depth` on as one number whose order is theirs (missing bytes
// count as zero), and how many bytes the path still has from `depth` on, counted up to 9.
struct SortKey {
    std::uint64_t chunk;
    std::uint32_t tail;
    std::uint32_t index;  // the record's place in document order

    bool operator<(const SortKey& other) const {
        if (chunk != other.chunk) return chunk < other.chunk;
        if (tail != other.tail) return tail < other.tail;
        return index < other.index;
    }
};

constexpr std::uint32_t continues = 9;  // `tail` of a path longer than depth + 8

SortKey sort_key(std::string_view path, std::size_t depth, std::uint32_t index) {
    const std::size_t left = path.size() - depth;
    const std::size_t take = std::min<std::size_t>(left, 8);
    std::uint64_t chunk = 0;
    for (std::size_t i = 0; i < take; ++i) {
        chunk |= std::uint64_t{static_cast<unsigned char>(path[depth + i])} << (56 - 8 * i);
    }
    return {chunk, static_cast<std::uint32_t>(std::min<std::size_t>(left, continues)), index};
}

// The records' indices in path byte order; of several records with one path only the last
// in document order is kept. Paths are ordered eight bytes at a time: each round sorts
// small fixed-size keys and only the groups still tied read their next eight bytes, so the
// paths are visited a few times in all instead of at every comparison, where a million
// scattered paths cost a cache miss each time.
std::vector<std::uint32_t> path_order(const Manifest& manifest,
                                      const std::vector<Record>& records) {
    const auto path_of = [&](std::uint32_t index) {
        return manifest.text_at(records[index].path_offset, records[index].path_size);
    };
    std::vector<SortKey> keys(records.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) keys[i] = sort_key(path_of(i), 0, i);
    std::vector<bool> superseded(records.size());

    struct Group {
        std::size_t begin, end, depth;
    };
    std::vector<Group> groups{{0, keys.size(), 0}};  // a stack: no recursion on long paths
    while (!groups.empty()) {
        const Group group = groups.back();
        groups.pop_back();
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(group.begin);
        const auto last = keys.begin() + static_cast<std::ptrdiff_t>(group.end);
        if (group.depth > 0) {
            for (auto key = first; key != last; ++key) {
                *key = sort_key(path_of(key->index), group.depth, key->index);
            }
        }
        std::sort(first, last);
        for (auto run = first; run != last;) {
            auto run_end = run + 1;
            while (run_end != last && run_end->chunk == run->chunk && run_end->tail == run->tail) {
                ++run_end;
            }
            if (run_end - run > 1) {
                if (run->tail == continues) {
                    groups.push_back({static_cast<std::size_t>(run - keys.begin()),
                                      static_cast<std::size_t>(run_end - keys.begin()),
                                      group.depth + 8});
                } else {
                    // The same path more than once, in document order: the last one counts.
                    for (auto key = run; key + 1 != run_end; ++key) superseded[key->index] = true;
                }
            }
            run = run_end;
        }
    }
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (const auto& key : keys) {
        if (!superseded[key.index]) order.push_back(key.index);
    }
    return order;
}

}  // namespace

// How many entries ahead a pass in path order asks for the memory it will read.
constexpr std::size_t prefetch_distance = 16;

// Lays the paths and digests out anew, one after the other in the records' order, and lets
// the text go; sizes stay in the records. Everything after reading visits the entries in
// path order, which for a shuffled manifest is a cache miss per entry in the text, at every
// pass; in one block of their own the passes read memory in sequence, and the JSON around
// the strings is dropped.
void ManifestBuilder::lay_out_in_order() {
    auto& records = manifest_.records_;
    constexpr std::size_t flag_bits = Manifest::flag_bits;
    std::size_t total = 0;
    for (const auto& r : records) total += r.path_size + (r.hash_size & ~flag_bits);
    auto block = std::make_unique<std::string>();
    block->resize_and_overwrite(total, [&](char* out, std::size_t) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // The strings to come are asked for early: their cache misses then overlap
            // instead of following one another.
            if (i + prefetch_distance < records.size()) {
                const Record& ahead = records[i + prefetch_distance];
                __builtin_prefetch(manifest_.text_at(ahead.path_offset, 0).data());
                __builtin_prefetch(manifest_.text_at(ahead.hash_offset, 0).data());
            }
            Record& r = records[i];
            const auto path = manifest_.text_at(r.path_offset, r.path_size);
            const auto hash = manifest_.text_at(r.hash_offset, r.hash_size & ~flag_bits);
            std::copy(path.begin(), path.end(), out + at);
            std::copy(hash.begin(), hash.end(), out + at + path.size());
            r = Record{at, path.size(), at + path.size(), hash.size() | (r.hash_size & flag_bits),
                       r.size};
            at += path.size() + hash.size();
        }
        return total;
    });
    manifest_.text_ = std::move(block);
    manifest_.escaped_ = std::make_unique<std::string>();
}

Manifest ManifestBuilder::finish() && {
    auto& records = manifest_.records_;
    const auto path_of = [this](const Record& r) {
        return manifest_.text_at(r.path_offset, r.path_size);
    };
    // A publisher's tool most likely writes its paths in order already, one record each.
    const bool in_order =
        std::adjacent_find(records.begin(), records.end(), [&](const Record& a, const Record& b) {
            return !(path_of(a) < path_of(b));
        }) == records.end();
    if (in_order) return std::move(manifest_);

    if (records.size() < std::numeric_limits<std::uint32_t>::max()) {
        std::vector<Record> sorted;
        {
            const auto order = path_order(manifest_, records);
            sorted.reserve(order.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (i + prefetch_distance < order.size()) {
                    __builtin_prefetch(&records[order[i + prefetch_distance]]);
                }
                sorted.push_back(records[order[i]]);
            }
        }
        std::vector<Record>{}.swap(records);  // given back before the new block is taken
        records.swap(sorted);
        lay_out_in_order();
        return std::move(manifest_);
    }
    // More records than the keys can count: compared whole, equal paths in document order.
    std::stable_sort(records.begin(), records.end(),
                     [&](const Record& a, const Record& b) { return path_of(a) < path_of(b); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i + 1 < records.size() && path_of(records[i + 1]) == path_of(records[i])) continue;
        records[kept++] = records[i];
    }
    records.resize(kept);
    return std::move(manifest_);
}

std::expected<Manifest, std::string> parse_manifest(std::string text) {
    ManifestBuilder files{std::move(text)};
    Reader reader(files.text());
    auto read = read_manifest(reader, files);
    if (read && reader.peek_past_whitespace() >= 0) {
        read = std::unexpected(reader.error_at_peek("trailing characters"));
    }
    if (!read) return std::unexpected(json::describe(read.error(), files.text()));
    return std::move(files).finish();
}

}  // namespace tarnwick
