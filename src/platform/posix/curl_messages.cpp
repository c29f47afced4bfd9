/*
 * Rewrites a libcurl error text in steps whose order matters: the blanks and line end go first,
 * because only then is a final full stop the last character. Elapsed times and the library's note
 * are cut next, and the first letter is lowered last.
 */
#include "platform/posix/curl_messages.hpp"

#include <cctype>
#include <cstring>

namespace tarnwick {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes every " after <digits> ms" (connection failures carry how long they took).
std::string drop_elapsed(std::string text) {
    static constexpr std::string_view marker = " after ";
    std::size_t from = 0;
    while ((from = text.find(marker, from)) != std::string::npos) {
        std::size_t end = from + marker.size();
        std::size_t digits = end;
        while (digits < text.size() && is_digit(text[digits])) ++digits;
        // In "port 1 after 0 ms: x" the marker is at 6, end is 13 and digits is 14, so 11
        // characters go and "port 1: x" is left. The search then resumes at the cut.
        if (digits > end && text.compare(digits, 3, " ms") == 0) {
            text.erase(from, digits + 3 - from);
        } else {
            // Stepping past a marker that stays keeps the loop from finding it again forever.
            from = end;
        }
    }
    return text;
}

}  // namespace

std::string clean_curl_message(std::string_view message) {
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
        message.remove_suffix(1);
    }
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.front()))) {
        message.remove_prefix(1);
    }
    if (!message.empty() && message.back() == '.') message.remove_suffix(1);
    std::string text = drop_elapsed(std::string{message});
    // The library's own wording for a protocol this client does not speak.
    static constexpr std::string_view library_note = " or disabled in libcurl";
    if (auto at = text.find(library_note); at != std::string::npos)
        text.erase(at, library_note.size());
    // The second letter decides: "Could" is lowered, "SSL" is kept, and a single character is left
    // alone.
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace tarnwick
