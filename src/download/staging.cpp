/*
 * Names the files a large download is staged in and judges whether kept bytes can be continued.
 * The three names share one stem and differ in their suffix, and `is_staging_entry` knows them by
 * that form alone. `may_resume` is the question before a request, `judge_range_answer` the one
 * after its response, with `parse_content_range` reading the header for it. All of it works on
 * values passed in and touches neither disk nor network.
 */
#include "download/staging.hpp"

#include <charconv>

#include "support/sha256.hpp"
#include "support/whole_number.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view prefix = ".tarnwick-";
constexpr std::string_view part_suffix = ".part";
constexpr std::string_view validator_suffix = ".validator";
constexpr std::string_view patch_suffix = ".patch";
// Half of a SHA-256 digest's 64 digits. The names are built and recognised with these same
// constants, so after a change files left by earlier runs are no longer known.
constexpr std::size_t hex_digits = 32;

// True for empty text, so the caller has to check the length itself.
bool is_lower_hex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string staging_name(std::string_view manifest_path, std::string_view expected_hash) {
    std::string key{manifest_path};
    // The line break keeps path and hash apart: without it "a" with "bc" and "ab" with "c" would
    // give the same key.
    key += '\n';
    key += expected_hash;
    return std::string{prefix} + sha256_hex(key).substr(0, hex_digits) + std::string{part_suffix};
}

// Cuts off the length of ".part" without looking at it, so the argument must end in that suffix.
// Only the end changes, which is why a whole path works too.
std::string validator_name(std::string_view staging_name) {
    std::string name{staging_name.substr(0, staging_name.size() - part_suffix.size())};
    return name + std::string{validator_suffix};
}

std::string patch_name(std::string_view staging_name) {
    std::string name{staging_name.substr(0, staging_name.size() - part_suffix.size())};
    return name + std::string{patch_suffix};
}

bool is_staging_entry(std::string_view name) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    // The length is checked first because a short run of hex digits would pass the second test,
    // and removing more characters than there are is undefined.
    if (name.size() < hex_digits || !is_lower_hex(name.substr(0, hex_digits))) return false;
    name.remove_prefix(hex_digits);
    return name == part_suffix || name == validator_suffix || name == patch_suffix;
}

std::string sibling_path(std::string_view local_path, std::string_view name) {
    const std::size_t separator = local_path.find_last_of("/\\");
    // Either separator counts, whichever comes last; a path without one gives the bare name.
    std::string path{separator == std::string_view::npos ? std::string_view{}
                                                         : local_path.substr(0, separator + 1)};
    return path + std::string{name};
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    value = trimmed(value);
    constexpr std::string_view unit = "bytes ";
    if (!value.starts_with(unit)) return std::nullopt;
    value.remove_prefix(unit.size());
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = whole_number(value.substr(0, dash));
    const auto last = whole_number(value.substr(dash + 1, slash - dash - 1));
    // `last` is the final byte itself, not one past it: "bytes 100-199/500" is 100 bytes, equal
    // ends are one byte, and a total must be larger than `last`.
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        range.total = whole_number(total);
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

bool may_resume(std::uint64_t kept, const std::optional<std::string>& validator,
                std::optional<std::uint64_t> listed_size) {
    return kept > 0 && validator && !validator->empty() && (!listed_size || kept < *listed_size);
}

RangeAnswer judge_range_answer(long status, const std::optional<std::string>& content_range,
                               std::uint64_t resumed_from,
                               std::optional<std::uint64_t> listed_size) {
    // A 416 to a request for the whole file falls through to `error_page`, since starting over
    // would only repeat that request.
    if (resumed_from > 0 && status == 416) return RangeAnswer::start_over;
    if (resumed_from > 0 && status == 206) {
        const auto range = content_range ? parse_content_range(*content_range) : std::nullopt;
        // Appending at the wrong place would spoil the file, so a missing or malformed header also
        // starts over. Resumed from 100 with 500 listed, "bytes 100-499/500" continues and "bytes
        // 0-499/500" does not; an unknown total is accepted.
        const bool continues = range && range->first == resumed_from &&
                               (!listed_size || !range->total || *range->total == *listed_size);
        return continues ? RangeAnswer::continues : RangeAnswer::start_over;
    }
    if (status < 200 || status > 299) return RangeAnswer::error_page;
    return RangeAnswer::whole;
}

bool usable_validator(std::string_view validator) {
    if (validator.empty() || validator.size() > longest_validator) return false;
    for (const char c : validator) {
        // Where `char` is signed, bytes from 0x80 up would be negative and be refused as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace tarnwick
