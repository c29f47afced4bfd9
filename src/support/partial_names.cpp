/*
 * Builds the name of a partial file and recognises such a name again. The reading side checks
 * length, target name, marker and digits in turn, and gives the process id only when all of them
 * fit.
 */
#include "support/partial_names.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::string_view marker = ".partial-";

// Longer than any process id a system gives: 2^64 has 20 digits.
constexpr std::size_t longest_process_id = 20;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

std::string partial_path(std::string_view target, std::string_view process_id) {
    std::string out{target};
    out += marker;
    out += process_id;
    return out;
}

std::optional<std::string_view> partial_process_id(std::string_view name,
                                                   std::string_view target_name) {
    const std::size_t prefix = target_name.size() + marker.size();
    // An id needs at least one character after the prefix, which also makes id.front() below
    // valid.
    if (target_name.empty() || name.size() <= prefix) return std::nullopt;
    if (!equal_ignoring_ascii_case(name.substr(0, target_name.size()), target_name) ||
        !equal_ignoring_ascii_case(name.substr(target_name.size(), marker.size()), marker)) {
        return std::nullopt;
    }
    const std::string_view id = name.substr(prefix);
    // Only the length is bounded, not the value; a lone "0" is refused along with longer ids that
    // start with zero.
    if (id.size() > longest_process_id || id.front() == '0' ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The result is a view into name, so it must not outlive that text.
    return id;
}

}  // namespace tarnwick
