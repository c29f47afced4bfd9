// The manifest reader over arbitrary text: it must answer every input with a manifest or
// one positioned message, never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"
#include "text/shown_text.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const auto manifest = tarnwick::parse_manifest(std::string{text});
    if (!manifest) {
        if (manifest.error().find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    // Paths reach a terminal only through the terminal-safe form, which must always be
    // well-formed UTF-8.
    for (const auto file : *manifest) {
        if (!tarnwick::is_valid_utf8(tarnwick::terminal_safe(file.path))) std::abort();
    }
    return 0;
}
