#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// A large download is staged beside its target as ".tarnwick-<32 hex>.part", the validator of
// the response that started it in ".tarnwick-<32 hex>.validator". The hex digits come from
// the manifest path and the expected digest together: a staging file belongs to one version
// of one file, and a manifest that lists another digest never resumes it.
std::string staging_name(std::string_view manifest_path, std::string_view expected_hash);
// The validator's name (or path) for a staging file's name (or path).
std::string validator_name(std::string_view staging_name);
// The name (or path) of the file a patch is assembled in: ".tarnwick-<32 hex>.patch". It
// has holes until the fetched ranges fill them, so it is never taken for a body's first
// bytes and never resumed.
std::string patch_name(std::string_view staging_name);

// Whether a folder entry's name is one of the staging files', their validators' or an
// assembly's.
bool is_staging_entry(std::string_view name);

// Whether a response's validator (ETag or Last-Modified) can be kept and sent back in
// If-Range: some text, at most `longest_validator` bytes, without control characters. A
// validator that could not be sent back is never kept, so that nothing a host sends once
// can stop later runs from asking for the file.
inline constexpr std::size_t longest_validator = 1024;
bool usable_validator(std::string_view validator);

// A name beside `local_path`, in the same folder.
std::string sibling_path(std::string_view local_path, std::string_view name);

// A Content-Range header's "bytes first-last/total" (total may be "*").
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};
// Nothing when the value is not of that form or its numbers do not fit together.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace tarnwick
