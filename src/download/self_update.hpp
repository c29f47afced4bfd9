#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/local_files.hpp"
#include "support/file_error.hpp"

namespace tarnwick {

// The line of the running program's own file once its new version is in place.
std::string replaced_program_line(std::string_view manifest_path);

// Where Windows moves the running program's file aside: ".tarnwick-old-<16 hex>.exe" in its
// folder, the digits those of `random`. A later run removes it.
std::string old_program_name(std::uint64_t random);
// Whether a folder entry's name is of that form.
bool is_old_program_name(std::string_view name);

// The local path (as the download step joins it) of the out-of-date file that is the running
// program itself, found by file identity, so that another name or a link to it counts too;
// nothing when none is, or when the system does not tell where the program runs from.
std::optional<std::string> running_program_among(const std::vector<OutOfDateFile>& out_of_date,
                                                 const std::string& install_dir);

// Removes the files an earlier run moved aside from the running program's folder; one still
// running (its run, or a copy started from it) stays, to go another time.
void remove_old_programs();

// Puts the closed, flushed `staged` in place of `target`; when `target` is the running
// program's file, in the way its platform allows (see replace_running_program). Fails with
// the system's error.
std::expected<void, FileError> put_in_place(const std::string& staged, const std::string& target,
                                            bool running_program);

}  // namespace tarnwick
