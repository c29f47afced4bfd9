/*
 * Builds the JSON text of a release manifest by appending to one string. The files are sorted by
 * path first, then written one entry per line, with paths, digests and the publishing time passing
 * through the same escaping function. The paths of a block index and of an object are worked out
 * from the file's digest, so the list only has to carry a flag for each.
 */
#include "bin/manifest/manifest_writer.hpp"

#include <algorithm>
#include <string>

#include "manifest/manifest.hpp"

namespace tarnwick {

std::string json_string(std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow past it.
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[static_cast<unsigned char>(c) >> 4]);
                    out.push_back(hex[static_cast<unsigned char>(c) & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string manifest_text(std::vector<ListedFile> files,
                          const std::optional<std::string>& published) {
    // std::string compares as unsigned bytes, so this is the byte-wise order.
    std::sort(files.begin(), files.end(),
              [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
    std::string out = "{\n";
    if (published) out += "  \"published\": " + json_string(*published) + ",\n";
    out += "  \"files\": {";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The separator goes before an entry, not after it, so no comma trails the last one, which
        // JSON would not allow.
        out += i == 0 ? "\n    " : ",\n    ";
        out += json_string(files[i].path);
        out += ": {\"hash\": ";
        out += json_string(files[i].hash);
        out += ", \"size\": ";
        out += std::to_string(files[i].size);
        if (files[i].blocks) {
            out += ", \"blocks\": ";
            out += json_string(block_index_path(files[i].hash));
        }
        if (files[i].object) {
            out += ", \"object\": ";
            out += json_string(object_path(files[i].hash));
        }
        out += '}';
    }
    // With no files the brace closes on the same line, giving "files": {}.
    out += files.empty() ? "}\n}\n" : "\n  }\n}\n";
    return out;
}

}  // namespace tarnwick
