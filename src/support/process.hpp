#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Starts the program `name` (a bare file name), looked up in the platform's search order,
// which never includes the working directory. It gets no arguments and inherits the working
// directory, the environment and the standard streams; it is not waited for. Fails with
// "program not found", or with the system's message and " (os error N)".
std::expected<void, std::string> start_program(std::string_view name);

// The path of the running program's file (/proc/self/exe, GetModuleFileNameW); nothing when
// the system does not tell.
std::optional<std::string> running_program_path();

}  // namespace tarnwick
