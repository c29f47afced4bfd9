/*
 * Turns an InstallRecord into line-based text and back, and decides from it whether a file on disk
 * can be taken as current unread. Reading caps the size, parses strictly and then compares the
 * folder's identity, so a damaged or misplaced record ends as no record. The formatter and the
 * parser share one field order and must change together. Both keep the files in the order given:
 * callers supply them sorted by path, because find() searches by halving and the parser refuses
 * text out of order.
 */
#include "manifest/install_record.hpp"

#include <algorithm>
#include <charconv>

#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view header = "tarnwick installed files 1";
// A record of a million files stays well below this; anything larger is no record of ours,
// and reading it would only cost memory.
constexpr std::size_t largest_record = std::size_t{512} << 20;

// Takes the next field (up to a space) from `rest`.
std::string_view next_field(std::string_view& rest) {
    // With no space left, the whole of `rest` is the field and `rest` becomes empty. Further calls
    // then give empty fields, which read_number and is_digest_text refuse, so a line with too few
    // fields needs no check of its own.
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    return field;
}

// The entire field must be the number: "12x" stops before the end and is refused, and so are an
// empty field, a value too large for `Number`, and a minus sign when `Number` is unsigned.
template <typename Number>
bool read_number(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// One line, without its line feed; false when the text has no whole line left.
bool next_line(std::string_view& text, std::string_view& line) {
    const std::size_t end = text.find('\n');
    // A last line without its line feed counts as cut off, which is how the parser notices a
    // truncated record.
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
}

// Accepts either letter case, but digests are compared as exact text elsewhere, so "AB" and "ab"
// both pass here and still do not match each other.
bool is_digest_text(std::string_view text) {
    return !text.empty() && text.size() <= 128 &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

const RecordedFile* InstallRecord::find(std::string_view path) const {
    // The search lands on the first path not less than the wanted one, which may be a different
    // file, hence the equality test after it. The pointer returned goes into `files` and lasts
    // only until that vector changes.
    const auto it = std::lower_bound(files.begin(), files.end(), path,
                                     [](const RecordedFile& file, std::string_view wanted) {
                                         return file.path < wanted;
                                     });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

std::string format_install_record(const InstallRecord& record) {
    std::string text;
    text.reserve(128 + record.files.size() * 160);
    text.append(header).append("\n");
    text.append("folder ")
        .append(std::to_string(record.folder.device))
        .append(" ")
        .append(std::to_string(record.folder.index))
        .append("\n");
    // The parser takes only hex digits here, so `release` must be set before formatting for the
    // record to read back.
    text.append("release ").append(record.release).append("\n");
    text.append("complete ").append(record.complete ? "yes" : "no").append("\n");
    for (const auto& file : record.files) {
        // One such line would make the parser refuse the whole record; leaving it out costs just
        // that file's entry.
        if (file.path.empty() || file.path.find_first_of("\r\n") != std::string::npos ||
            !is_digest_text(file.hash)) {
            continue;
        }
        const FileStamp& s = file.stamp;
        text.append(file.hash).append(" ");
        for (const std::string& number :
             {std::to_string(s.size), std::to_string(s.modified), std::to_string(s.changed),
              std::to_string(s.device), std::to_string(s.index)}) {
            text.append(number).append(" ");
        }
        // The path comes last so that spaces in it need no escaping: the parser takes all that
        // remains of the line.
        text.append(file.path).append("\n");
    }
    return text;
}

std::optional<InstallRecord> parse_install_record(std::string_view text) {
    InstallRecord record;
    std::string_view line;
    if (!next_line(text, line) || line != header) return std::nullopt;

    if (!next_line(text, line)) return std::nullopt;
    std::string_view rest = line;
    // Each next_field call consumes text, so the left-to-right order of these tests is the order
    // of the fields.
    if (next_field(rest) != "folder" || !read_number(next_field(rest), record.folder.device) ||
        !read_number(next_field(rest), record.folder.index) || !rest.empty()) {
        return std::nullopt;
    }
    if (!next_line(text, line)) return std::nullopt;
    rest = line;
    if (next_field(rest) != "release" || !is_digest_text(rest)) return std::nullopt;
    record.release = rest;
    if (!next_line(text, line)) return std::nullopt;
    if (line == "complete yes") {
        record.complete = true;
    } else if (line != "complete no") {
        return std::nullopt;
    }

    // No lines at all after the header is a valid record with no files.
    while (!text.empty()) {
        if (!next_line(text, line)) return std::nullopt;
        rest = line;
        RecordedFile file;
        file.hash = next_field(rest);
        FileStamp& s = file.stamp;
        if (!is_digest_text(file.hash) || !read_number(next_field(rest), s.size) ||
            !read_number(next_field(rest), s.modified) ||
            !read_number(next_field(rest), s.changed) ||
            !read_number(next_field(rest), s.device) || !read_number(next_field(rest), s.index) ||
            rest.empty() || rest.find('\r') != std::string_view::npos) {
            return std::nullopt;
        }
        file.path = rest;
        // In path order, each path once: what find() and the writer rely on.
        if (!record.files.empty() && !(record.files.back().path < file.path)) return std::nullopt;
        record.files.push_back(std::move(file));
    }
    return record;
}

std::string release_digest(const Manifest& manifest) {
    Sha256 sha;
    for (const auto file : manifest) {
        // The line feeds mark where each part ends; without them path "a" with digest "bc" would
        // hash the same as "ab" with "c".
        sha.update(file.path);
        sha.update(std::string_view{"\n", 1});
        sha.update(file.entry.hash);
        sha.update(std::string_view{"\n", 1});
    }
    return to_hex(sha.finish());
}

// Paths are not compared: the caller passes the entry found for the file in question. Without a
// listed size, digest and stamp decide alone.
bool vouches_for(const RecordedFile& recorded, std::string_view hash,
                 std::optional<std::uint64_t> listed_size, const FileStamp& now) {
    return recorded.hash == hash && recorded.stamp == now &&
           (!listed_size || *listed_size == now.size);
}

std::optional<InstallRecord> read_install_record(const std::string& install_dir) {
    std::string text;
    bool too_large = false;
    const bool read =
        read_file_chunks(join_local_path(install_dir, install_record_name),
                         [&](std::string_view chunk) {
                             // Tested before appending, so `text` stays within the limit; later
                             // chunks are then ignored.
                             if (too_large || text.size() + chunk.size() > largest_record) {
                                 too_large = true;
                                 text.clear();
                                 return;
                             }
                             text.append(chunk);
                         });
    if (!read || too_large) return std::nullopt;
    auto record = parse_install_record(text);
    // A record copied along with the game into another folder speaks of other files.
    const auto folder = file_identity(install_dir);
    if (!record || !folder || record->folder != *folder) return std::nullopt;
    return record;
}

// For the next read to accept it, `record.folder` must be the identity of `install_dir` and the
// files must be sorted, each path once.
std::expected<void, FileError> write_install_record(const std::string& install_dir,
                                                    const InstallRecord& record) {
    return replace_file_whole(join_local_path(install_dir, install_record_name),
                              format_install_record(record));
}

}  // namespace tarnwick
