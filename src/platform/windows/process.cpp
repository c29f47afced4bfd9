#include "support/process.hpp"

#include <windows.h>

#include <optional>

#include "platform/windows/handle.hpp"
#include "platform/windows/program_search.hpp"
#include "platform/windows/wide.hpp"
#include "support/environment.hpp"
#include "support/os_error.hpp"

namespace tarnwick {

namespace {

// A path the system writes into a buffer of ours; nothing when it does not.
template <class Query>
std::optional<std::string> system_path(Query query) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int tries = 0; tries < 8; ++tries) {
        const UINT size = query(buffer.data(), static_cast<UINT>(buffer.size()));
        if (size == 0) return std::nullopt;
        if (size < buffer.size()) {
            buffer.resize(size);
            return narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

std::optional<std::string> own_path() {
    return system_path([](wchar_t* buffer, UINT size) -> UINT {
        // A cut path is reported as a full buffer.
        const DWORD n = GetModuleFileNameW(nullptr, buffer, size);
        return n >= size ? size : n;
    });
}

// The standard stream as an inheritable duplicate for the child; empty when there is none.
Handle inheritable(DWORD which) {
    HANDLE original = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (original == nullptr || original == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return Handle{};
    }
    return Handle{copy};
}

}  // namespace

std::optional<std::string> running_program_path() { return own_path(); }

std::expected<void, std::string> start_program(std::string_view name) {
    const auto self = own_path();
    const auto system_folder = system_path(GetSystemDirectoryW);
    const auto windows_folder = system_path(GetWindowsDirectoryW);
    const auto path_variable = environment("PATH");
    const auto optional_view = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>{*text} : std::nullopt;
    };
    const auto candidates = windows_program_candidates(
        name, self ? windows_folder_of(*self) : std::nullopt, optional_view(system_folder),
        optional_view(windows_folder), optional_view(path_variable));

    // Our own search, so that the working directory, which CreateProcessW would search
    // first, never supplies the program.
    std::optional<std::wstring> found;
    for (const auto& candidate : candidates) {
        std::wstring path = file_api_path(candidate);
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            found = std::move(path);
            break;
        }
    }
    if (!found) return std::unexpected(std::string{"program not found"});

    // The game shares the updater's standard streams, redirected or not.
    const Handle input = inheritable(STD_INPUT_HANDLE);
    const Handle output = inheritable(STD_OUTPUT_HANDLE);
    const Handle error = inheritable(STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();

    // The command line is the name as written, quoted, and nothing else.
    std::wstring command_line = L"\"" + wide(name) + L"\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(found->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    // Not waited for: the updater ends right after this step and the game lives on.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace tarnwick
