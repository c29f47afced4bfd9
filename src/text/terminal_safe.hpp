#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Whether a terminal would act on the character instead of showing it: the C0 controls,
// DEL and the C1 controls. Any of them can start an escape sequence or move the cursor.
bool is_terminal_control(char32_t code_point);

// Outside text (from the server or the manifest) made harmless for a terminal: every
// control character and every ill-formed part of the UTF-8 becomes U+FFFD, so the text can
// neither move the cursor, retitle the window nor draw lines of its own.
std::string terminal_safe(std::string_view text);

// The text as it is written to a stream: made terminal-safe when the stream is a terminal,
// byte for byte as it came otherwise (a file or pipe gets exactly what the server sent).
std::string shown_on(std::string_view text, bool terminal);

}  // namespace tarnwick
