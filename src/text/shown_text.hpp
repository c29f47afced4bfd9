#pragma once

#include <string>
#include <string_view>

// How text reaches a person, one name for each step:
// - a local path becomes text with `display_wtf8` (text/utf16.hpp): what is not valid Unicode,
//   a Windows name's unpaired surrogate included, shows as U+FFFD;
// - outside text written to a stream goes through `shown_on` (`terminal_safe` on a terminal),
//   so that it cannot act on the terminal;
// - a name or value quoted inside a message goes through `quoted_path` or, for any other
//   text, `json::quote_text` (text/quoted_text.hpp);
// - a line cut to the terminal's width goes through `fit_to_cells` (text/text_cells.hpp).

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

// A path as the messages show it: in double quotes as the updater quotes outside text
// (control characters, C1 included, and other characters that do not print on their own as
// \u{hex}, quotes and backslashes escaped), undecodable bytes (and a Windows name's
// unpaired surrogate) as U+FFFD. With `windows_paths` a backslash separates names and is
// shown as it stands.
std::string quoted_path(std::string_view path, bool windows_paths);

// The same for the paths of the platform this program was built for.
std::string quoted_path(std::string_view path);

}  // namespace tarnwick
