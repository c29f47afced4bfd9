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

// Whether a request may ask for the rest of a staged body: `kept` bytes are staged, the
// response that began them left `validator` (none when it was unusable or missing), and the
// manifest lists `listed_size`. Without a validator nothing could tell the rest from another
// version's; a staging file that already holds the whole listed size (or more) is started over.
bool may_resume(std::uint64_t kept, const std::optional<std::string>& validator,
                std::optional<std::uint64_t> listed_size);

// What a response to a request that asked for the bytes from `resumed_from` on (0: the whole
// file) means for the staged bytes.
enum class RangeAnswer {
    continues,  // 206 from exactly there, of the listed total: append to the kept bytes
    start_over, // 416, or a 206 of other bytes or another total: ask again for the whole file
    whole,      // another success status: the body is the file from its first byte
    error_page, // an error status: its body is not the file and never touches the kept bytes
};
RangeAnswer judge_range_answer(long status, const std::optional<std::string>& content_range,
                               std::uint64_t resumed_from,
                               std::optional<std::uint64_t> listed_size);

}  // namespace tarnwick
