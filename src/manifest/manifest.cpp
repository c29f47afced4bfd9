#include "manifest/manifest.hpp"

#include <utility>

#include "manifest/json_reader.hpp"

namespace tarnwick {
namespace {

using json::Read;
using json::Reader;
using json::ReadError;

using Files = std::unordered_map<std::string, FileEntry>;

// A record's own error (missing or duplicate field, wrong length) is placed after the
// object or array has been closed as far as the text allows: whitespace is taken and a
// closing bracket of that kind too, so "{}" reports its missing field after the "}".
ReadError record_error(Reader& reader, int closing, std::string message) {
    if (reader.peek_past_whitespace() == closing) reader.eat();
    return reader.error_here(std::move(message));
}

// Steps to the next member of an object whose "{" has been taken and reads its key.
// Returns false, with the "}" peeked but not taken, when the object ends.
Read<bool> next_key(Reader& reader, bool& first, std::string& key) {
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
    if (auto read = reader.read_string(key); !read) return std::unexpected(read.error());
    return true;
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

Read<void> read_hash(Reader& reader, std::string& hash) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c != '"') return std::unexpected(reader.invalid_type("a string"));
    reader.eat();
    return reader.read_string(hash);
}

Read<void> read_entry(Reader& reader, FileEntry& entry, std::string& key) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c == '[') {
        if (auto opened = open_positional(
                reader, "invalid length 0, expected struct FileEntry with 1 element");
            !opened) {
            return opened;
        }
        if (auto hash = read_hash(reader, entry.hash); !hash) return hash;
        return close_positional(reader);
    }
    if (c != '{') return std::unexpected(reader.invalid_type("struct FileEntry"));
    reader.eat();
    bool first = true;
    bool seen_hash = false;
    for (;;) {
        const auto more = next_key(reader, first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (key == "hash") {
            if (seen_hash) {
                return std::unexpected(record_error(reader, '}', "duplicate field `hash`"));
            }
            seen_hash = true;
            if (auto read = colon(reader); !read) return read;
            if (auto read = read_hash(reader, entry.hash); !read) return read;
        } else {
            if (auto read = colon(reader); !read) return read;
            if (auto read = reader.skip_value(); !read) return read;
        }
    }
    if (!seen_hash) return std::unexpected(record_error(reader, '}', "missing field `hash`"));
    reader.eat();
    return {};
}

Read<void> read_files(Reader& reader, Files& files) {
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c != '{') return std::unexpected(reader.invalid_type("a map"));
    reader.eat();
    // Growing the table entry by entry rehashes it again and again; an entry takes well
    // over 64 bytes of text, so this size is seldom outgrown and never far off.
    files.reserve(files.size() + reader.remaining() / 64);
    bool first = true;
    std::string path;
    std::string member;  // scratch for the member names inside an entry
    for (;;) {
        const auto more = next_key(reader, first, path);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto read = colon(reader); !read) return read;
        FileEntry entry;
        if (auto read = read_entry(reader, entry, member); !read) return read;
        // A later member with the same path replaces the earlier one.
        files.insert_or_assign(std::move(path), std::move(entry));
        path.clear();
    }
    reader.eat();
    return {};
}

Read<Manifest> read_manifest(Reader& reader) {
    Manifest manifest;
    const int c = reader.peek_past_whitespace();
    if (c < 0) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (c == '[') {
        if (auto opened = open_positional(
                reader, "invalid length 0, expected struct Manifest with 1 element");
            !opened) {
            return std::unexpected(opened.error());
        }
        if (auto read = read_files(reader, manifest.files); !read) {
            return std::unexpected(read.error());
        }
        if (auto closed = close_positional(reader); !closed) return std::unexpected(closed.error());
        return manifest;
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
        if (key == "files") {
            if (seen_files) {
                return std::unexpected(record_error(reader, '}', "duplicate field `files`"));
            }
            seen_files = true;
            if (auto read = colon(reader); !read) return std::unexpected(read.error());
            if (auto read = read_files(reader, manifest.files); !read) {
                return std::unexpected(read.error());
            }
        } else {
            if (auto read = colon(reader); !read) return std::unexpected(read.error());
            if (auto read = reader.skip_value(); !read) return std::unexpected(read.error());
        }
    }
    if (!seen_files) return std::unexpected(record_error(reader, '}', "missing field `files`"));
    reader.eat();
    return manifest;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    Reader reader(text);
    auto manifest = read_manifest(reader);
    if (!manifest) return std::unexpected(json::describe(manifest.error(), text));
    if (reader.peek_past_whitespace() >= 0) {
        return std::unexpected(json::describe(reader.error_at_peek("trailing characters"), text));
    }
    return std::move(*manifest);
}

}  // namespace tarnwick
