#include "support/file_key.hpp"

namespace tarnwick {

namespace {

// Rebuilds the path from its meaningful components, joined by `separator`.
template <class IsSeparator, class Fold>
std::string normalised(std::string_view path, char separator, IsSeparator is_separator, Fold fold) {
    std::string key;
    key.reserve(path.size());
    // A rooted path keeps its root, so that it never equals a relative one.
    const bool rooted = !path.empty() && is_separator(path.front());
    if (rooted) key.push_back(separator);
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = begin;
        while (end < path.size() && !is_separator(path[end])) ++end;
        std::string_view component = path.substr(begin, end - begin);
        if (!component.empty() && component != ".") {
            if (key.size() > (rooted ? 1u : 0u)) key.push_back(separator);
            for (char c : component) key.push_back(fold(c));
        }
        begin = end + 1;
    }
    return key;
}

}  // namespace

std::string posix_file_key(std::string_view local_path) {
    return normalised(
        local_path, '/', [](char c) { return c == '/'; }, [](char c) { return c; });
}

std::string windows_file_key(std::string_view local_path) {
    return normalised(
        local_path, '\\', [](char c) { return c == '/' || c == '\\'; },
        [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
}

}  // namespace tarnwick
