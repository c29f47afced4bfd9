#include "support/environment.hpp"

#include "platform/windows/wide.hpp"

namespace tarnwick {

std::optional<std::string> environment(const char* name) {
    const std::wstring key = wide(name);
    std::wstring value(128, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size =
            GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) {
            // Zero is also the length of a variable set to the empty text.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string{};
        }
        if (size < value.size()) {
            value.resize(size);
            return narrow(value);
        }
        value.resize(size);  // the size needed, terminator included
    }
}

void set_environment(const char* name, std::optional<std::string_view> value) {
    const std::wstring key = wide(name);
    if (value) {
        SetEnvironmentVariableW(key.c_str(), wide(*value).c_str());
    } else {
        SetEnvironmentVariableW(key.c_str(), nullptr);
    }
}

}  // namespace tarnwick
