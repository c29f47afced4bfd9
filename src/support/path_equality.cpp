#include "support/path_equality.hpp"

#include <vector>

namespace tarnwick {

namespace {

enum class PrefixKind { none, disk, unc, verbatim, verbatim_disk, verbatim_unc };

struct WindowsComponents {
    PrefixKind kind = PrefixKind::none;
    // disk and verbatim_disk: the letter, upper-cased; unc forms: server and share;
    // verbatim: the text after "\\?\" up to the next backslash.
    std::string_view first;
    std::string_view second;
    char letter = 0;
    bool root = false;
    std::vector<std::string_view> names;

    bool operator==(const WindowsComponents&) const = default;
};

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes the text up to the first character that `is_end` accepts, and drops that character.
template <typename IsEnd>
std::string_view take_until(std::string_view& rest, IsEnd is_end) {
    std::size_t end = 0;
    while (end < rest.size() && !is_end(rest[end])) ++end;
    std::string_view taken = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    return taken;
}

// Reads the prefix off the front of `rest`. Inside a verbatim prefix only the backslash
// separates, since such paths are handed to the system as they stand.
WindowsComponents windows_prefix(std::string_view& rest) {
    WindowsComponents parsed;
    auto backslash = [](char c) { return c == '\\'; };
    if (rest.starts_with("\\\\?\\")) {
        rest.remove_prefix(4);
        if (rest.starts_with("UNC\\")) {
            rest.remove_prefix(4);
            parsed.kind = PrefixKind::verbatim_unc;
            parsed.first = take_until(rest, backslash);
            parsed.second = take_until(rest, backslash);
            parsed.root = true;
        } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
            parsed.kind = PrefixKind::verbatim_disk;
            parsed.letter = upper_ascii(rest[0]);
            rest.remove_prefix(2);
        } else {
            parsed.kind = PrefixKind::verbatim;
            parsed.first = take_until(rest, backslash);
            parsed.root = true;
        }
    } else if (rest.size() >= 2 && is_windows_separator(rest[0]) && is_windows_separator(rest[1])) {
        rest.remove_prefix(2);
        parsed.kind = PrefixKind::unc;
        parsed.first = take_until(rest, is_windows_separator);
        parsed.second = take_until(rest, is_windows_separator);
        parsed.root = true;
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
        parsed.kind = PrefixKind::disk;
        parsed.letter = upper_ascii(rest[0]);
        rest.remove_prefix(2);
    }
    return parsed;
}

WindowsComponents windows_components(std::string_view path) {
    std::string_view rest = path;
    WindowsComponents parsed = windows_prefix(rest);
    // UNC and plain verbatim prefixes always stand for a root; a drive is rooted only
    // when a separator follows it ("C:" alone means the drive's current folder).
    if (!rest.empty() && is_windows_separator(rest.front())) parsed.root = true;
    const bool verbatim = parsed.kind == PrefixKind::verbatim ||
                          parsed.kind == PrefixKind::verbatim_disk ||
                          parsed.kind == PrefixKind::verbatim_unc;
    while (!rest.empty()) {
        std::string_view name = take_until(rest, is_windows_separator);
        if (name.empty() || (name == "." && !verbatim)) continue;
        parsed.names.push_back(name);
    }
    return parsed;
}

struct PosixComponents {
    bool root = false;
    std::vector<std::string_view> names;

    bool operator==(const PosixComponents&) const = default;
};

PosixComponents posix_components(std::string_view path) {
    PosixComponents parsed;
    parsed.root = path.starts_with('/');
    std::string_view rest = path;
    while (!rest.empty()) {
        std::string_view name = take_until(rest, [](char c) { return c == '/'; });
        if (name.empty() || name == ".") continue;
        parsed.names.push_back(name);
    }
    return parsed;
}

}  // namespace

bool windows_paths_equal(std::string_view a, std::string_view b) {
    return a == b || windows_components(a) == windows_components(b);
}

bool posix_paths_equal(std::string_view a, std::string_view b) {
    return a == b || posix_components(a) == posix_components(b);
}

}  // namespace tarnwick
