#include "support/backtrace.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/windows/wide.hpp"
#include "support/environment.hpp"

namespace tarnwick {

namespace {

// "module+0xoffset": the module's file name and the offset into its image, which a map file
// or a debugger turns into a function (names would need symbols the release lacks).
std::string describe_frame(void* frame) {
    const auto address = reinterpret_cast<std::uintptr_t>(frame);
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH];
    char offset[32];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frame), &module) &&
        GetModuleFileNameW(module, path, MAX_PATH) != 0) {
        std::wstring_view name{path};
        name = name.substr(name.find_last_of(L"\\/") + 1);
        std::snprintf(
            offset, sizeof offset, "+0x%llx",
            static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
        return narrow(name) + offset;
    }
    std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(address));
    return offset;
}

}  // namespace

std::optional<std::string> capture_backtrace() {
    static const bool enabled = environment("TARNWICK_BACKTRACE") == "1";
    if (!enabled) return std::nullopt;
    void* frames[62];
    // Frame 0 would be this function itself.
    const USHORT count = RtlCaptureStackBackTrace(1, 62, frames, nullptr);
    std::string out;
    for (USHORT i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%4u: ", unsigned{i});
        out += number;
        out += describe_frame(frames[i]);
        out += '\n';
    }
    return out;
}

}  // namespace tarnwick
