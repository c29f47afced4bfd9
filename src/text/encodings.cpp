/*
 * Turns an encoding label into its enum value by trimming ASCII whitespace from both ends,
 * lower-casing the ASCII letters and binary-searching the generated table, which must stay sorted
 * and lower case.
 */
#include "text/encodings.hpp"

#include <algorithm>
#include <string>

#include "text/encoding_tables.hpp"

namespace tarnwick {
namespace {

bool is_ascii_whitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

std::optional<Encoding> get_encoding(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
    // Only ASCII letters fold: a label with other bytes matches nothing in the table.
    std::string lower{label};
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto labels = encoding_labels();
    const auto found = std::lower_bound(
        labels.begin(), labels.end(), lower,
        [](const EncodingLabel& entry, const std::string& key) { return entry.label < key; });
    // lower_bound stops at the first label not below the key, so an unknown key lands on a
    // neighbour or the end.
    if (found == labels.end() || found->label != lower) return std::nullopt;
    return found->encoding;
}

}  // namespace tarnwick
