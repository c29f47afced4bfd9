#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// One listed file: its path relative to the release folder ("/" separated, UTF-8), the
// 64 lower-case hexadecimal digits of its SHA-256 digest and the number of bytes digested.
struct ListedFile {
    std::string path;
    std::string hash;
    std::uint64_t size = 0;
    bool blocks = false;  // its block index was written: the entry names it
    bool object = false;  // its content lies in a store: the entry names its object
};

// The text as a JSON string literal: quotes and backslashes escaped, control characters as
// their short escapes or \u00XX, everything else (UTF-8 included) as it is.
std::string json_string(std::string_view text);

// The manifest document listing `files`, sorted byte-wise by path whatever their order here:
// one file per line, its digest, its size, the path of its block index when it has one and
// the path of its object when it lies in a store,
// so that two releases compare line by line. A signed manifest says first when it was `published`
// (an RFC 3339 UTC time).
std::string manifest_text(std::vector<ListedFile> files,
                          const std::optional<std::string>& published = std::nullopt);

}  // namespace tarnwick
