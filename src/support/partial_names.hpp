#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The temporary file beside `target` that replace_file_whole writes before renaming it over
// `target`: the target's path, ".partial-" and the writing process's id (decimal, as the
// system gives it), so that two processes never write the same one.
std::string partial_path(std::string_view target, std::string_view process_id);

// The process id in `name` (one path component) when it is the name partial_path gives a
// file named `target_name`: decimal digits without a leading zero, as a process id is
// written. ASCII letters compare without case, as Windows compares names; whether the file
// is that partial file only its place can tell. Nothing when the name is not of that form.
std::optional<std::string_view> partial_process_id(std::string_view name,
                                                   std::string_view target_name);

}  // namespace tarnwick
