/*
 * Handles the case where an update replaces the program that is running. The running program is
 * found among the out-of-date files by file identity, not by path text, and its replacement is
 * given a random name beside the target for the old file. A later call removes files with such
 * names from the program's folder. The name builder and the name check must agree, or old files
 * would stay behind.
 */
#include "download/self_update.hpp"

#include <random>

#include "download/staging.hpp"
#include "support/file_write.hpp"
#include "support/folder_walk.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/staging_file.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view old_prefix = ".tarnwick-old-";
constexpr std::string_view old_suffix = ".exe";
constexpr std::size_t old_digits = 16;

}  // namespace

std::string replaced_program_line(std::string_view manifest_path) {
    return std::string{manifest_path} + " (updated; the new version runs next time)";
}

std::string old_program_name(std::uint64_t random) {
    constexpr char digits[] = "0123456789abcdef";
    std::string hex(old_digits, '0');
    // Fills from the right, lowest four bits last: 0x2f gives fourteen zeros and then "2f".
    for (std::size_t i = old_digits; i-- > 0; random >>= 4) hex[i] = digits[random & 0xF];
    return std::string{old_prefix} + hex + std::string{old_suffix};
}

bool is_old_program_name(std::string_view name) {
    if (!name.starts_with(old_prefix) || !name.ends_with(old_suffix)) return false;
    name.remove_prefix(old_prefix.size());
    // Prefix and suffix cannot overlap in a name that passed the check above, so both cuts stay
    // within it.
    name.remove_suffix(old_suffix.size());
    if (name.size() != old_digits) return false;
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> running_program_among(const std::vector<OutOfDateFile>& out_of_date,
                                                 const std::string& install_dir) {
    if (out_of_date.empty()) return std::nullopt;
    const auto own = running_program_path();
    const auto own_identity = own ? file_identity(*own) : std::nullopt;
    // Two empty identities compare equal, so without this return a listed file that has none would
    // be taken for the running program.
    if (!own_identity) return std::nullopt;
    for (const auto& file : out_of_date) {
        std::string local_path = join_local_path(install_dir, file.path);
        if (file_identity(local_path) == own_identity) return local_path;
    }
    return std::nullopt;
}

void remove_old_programs() {
    const auto own = running_program_path();
    if (!own) return;
    const std::string folder = parent_folder(*own);
    for (const auto& name : folder_entry_names(folder)) {
        // Still running is the one failure to expect; every other leaves the file for the
        // next run just the same.
        if (is_old_program_name(name)) remove_file(sibling_path(*own, name));
    }
}

std::expected<void, FileError> put_in_place(const std::string& staged, const std::string& target,
                                            bool running_program) {
    if (!running_program) return replace_file(staged, target);
    std::random_device random;
    // Each draw gives 32 bits; two fill the sixteen hex digits.
    const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
    return replace_running_program(staged, target, sibling_path(target, old_program_name(bits)));
}

}  // namespace tarnwick
