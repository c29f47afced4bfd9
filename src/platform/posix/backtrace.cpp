/*
 * Captures the calling thread's stack as numbered text lines, but only when the environment asks
 * for it. The stack is walked into a fixed array, the C library turns the addresses into strings,
 * and each string is then shortened to its function name where one can be found.
 */
#include "support/backtrace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string_view>

namespace tarnwick {

namespace {

bool capture_enabled() {
    // Read once, on first use; later changes to the environment have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("TARNWICK_BACKTRACE");
        return value != nullptr && std::string_view{value} == "1";
    }();
    return enabled;
}

// "binary(mangled+0x1f) [0x...]" -> the demangled function name when there is one.
std::string describe_frame(std::string_view symbol) {
    auto open = symbol.find('(');
    auto plus = symbol.find('+', open == std::string_view::npos ? 0 : open);
    // In "app(_Z3foov+0x1f)" open is 3 and plus is 11, so the seven characters between are
    // demangled to "foo()". "app(+0x1f)" has none between and is returned whole.
    if (open != std::string_view::npos && plus != std::string_view::npos && plus > open + 1) {
        std::string mangled{symbol.substr(open + 1, plus - open - 1)};
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> name{
            abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free};
        // A plain C name such as "main" does not demangle and is returned as it stands.
        if (status == 0 && name) return name.get();
        return mangled;
    }
    return std::string{symbol};
}

}  // namespace

std::optional<std::string> capture_backtrace() {
    if (!capture_enabled()) return std::nullopt;
    void* frames[128];
    int count = ::backtrace(frames, 128);
    std::unique_ptr<char*, decltype(&std::free)> symbols{::backtrace_symbols(frames, count),
                                                        &std::free};
    if (!symbols) return std::nullopt;
    std::string out;
    // Frame 0 is this function itself.
    for (int i = 1; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%4d: ", i - 1);
        out += number;
        out += describe_frame(symbols.get()[i]);
        out += '\n';
    }
    return out;
}

}  // namespace tarnwick
