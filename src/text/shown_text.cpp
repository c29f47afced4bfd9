#include "text/shown_text.hpp"

#include <algorithm>

#include "text/quoted_text.hpp"
#include "text/utf16.hpp"
#include "text/utf8.hpp"

namespace tarnwick {

bool is_terminal_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string terminal_safe(std::string_view text) {
    // Plain printable ASCII, by far the usual case, needs no decoding.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        return std::string{text};
    }
    // A stray byte such as 0x9B is a C1 control to a terminal in an 8-bit mode, so
    // ill-formed parts are replaced before the controls are.
    const std::string valid = lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    std::string_view rest = valid;
    while (!rest.empty()) {
        const char32_t c = *take_code_point(rest);
        append_utf8(out, is_terminal_control(c) ? replacement_character : c);
    }
    return out;
}

std::string shown_on(std::string_view text, bool terminal) {
    return terminal ? terminal_safe(text) : std::string{text};
}

std::string quoted_path(std::string_view path, bool windows_paths) {
    const std::string text = display_wtf8(path);
    if (!windows_paths) return json::quote_text(text);
    // There a backslash separates names and is never part of one: doubled, it would show a
    // path nobody wrote.
    std::string out = "\"";
    for (std::size_t start = 0;;) {
        const auto cut = text.find('\\', start);
        const std::string part =
            json::quote_text(std::string_view{text}.substr(start, cut - start));
        out.append(part, 1, part.size() - 2);
        if (cut == std::string::npos) break;
        out.push_back('\\');
        start = cut + 1;
    }
    out.push_back('"');
    return out;
}

std::string quoted_path(std::string_view path) {
#ifdef _WIN32
    return quoted_path(path, true);
#else
    return quoted_path(path, false);
#endif
}

}  // namespace tarnwick
