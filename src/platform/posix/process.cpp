#include "support/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/posix/program_search.hpp"
#include "support/os_error.hpp"

extern char** environ;

namespace tarnwick {

namespace {

// The path of the running program; nothing when the system does not tell.
std::optional<std::string> own_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Frees the spawn attributes on every way out.
struct SpawnAttributes {
    posix_spawnattr_t value;
    bool ready = ::posix_spawnattr_init(&value) == 0;
    ~SpawnAttributes() {
        if (ready) ::posix_spawnattr_destroy(&value);
    }
};

}  // namespace

std::optional<std::string> running_program_path() { return own_path(); }

std::expected<void, std::string> start_program(std::string_view name) {
    const auto self = own_path();
    const std::optional<std::string_view> own_folder =
        self ? folder_of(*self) : std::optional<std::string_view>{};
    const char* path_variable = std::getenv("PATH");
    const auto candidates = program_candidates(
        name, own_folder,
        path_variable ? std::optional<std::string_view>{path_variable} : std::nullopt);

    const std::string* found = nullptr;
    for (const auto& candidate : candidates) {
        if (::access(candidate.c_str(), F_OK) == 0) {
            found = &candidate;
            break;
        }
    }
    if (found == nullptr) return std::unexpected(std::string{"program not found"});

    // The game starts with no signal blocked and SIGPIPE and SIGXFSZ at their defaults,
    // whatever this process did with them (it ignores both so that its own writes fail as
    // writes); everything else is inherited as it is.
    SpawnAttributes attributes;
    if (!attributes.ready) return std::unexpected(os_error_text(ENOMEM));
    sigset_t none;
    sigset_t defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigmask(&attributes.value, &none);
    ::posix_spawnattr_setsigdefault(&attributes.value, &defaults);
    ::posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The game's argv[0] is its name as written, as it would be on the game's own platform.
    std::string argument0{name};
    char* argv[] = {argument0.data(), nullptr};
    pid_t child = 0;
    const int failure =
        ::posix_spawn(&child, found->c_str(), nullptr, &attributes.value, argv, environ);
    if (failure != 0) return std::unexpected(os_error_text(failure));
    // Not waited for: the updater ends right after this step and the game lives on.
    return {};
}

}  // namespace tarnwick
