#pragma once

#include <optional>
#include <string>
#include <string_view>

// What Windows makes of a file or folder name, whatever system the check runs on: the
// publisher checks a release on Linux for players on Windows, and the updater may one day
// check a manifest's names where it runs. Names are one path component, UTF-8.
namespace tarnwick {

// The first byte of the name that Windows does not allow in names: a control character
// (U+0000 to U+001F) or one of < > : " | ? * and the backslash; nothing when there is none.
std::optional<char> forbidden_name_byte(std::string_view name);

// The name's last character when Windows drops it from the end of a name (a dot or a
// space); nothing otherwise.
std::optional<char> dropped_last_character(std::string_view name);

// Whether Windows opens a device for this name in any folder: CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, COM and LPT with a superscript 1, 2 or 3, CONIN$ and CONOUT$, with
// ASCII letters in any case, and with or without an extension ("con.txt", "NUL .log").
bool is_device_name(std::string_view name);

// Why Windows cannot store a file at this manifest path (either separator splits it), in
// words a player can act on: "cannot be stored on Windows: ..."; nothing when it can.
std::optional<std::string> windows_storage_problem(std::string_view manifest_path);

// The path with its letters folded to one case as Windows compares names: ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic and fullwidth Latin letters. Two paths with equal folds
// name the same file on Windows. The text must be valid UTF-8.
std::string fold_case(std::string_view path);

}  // namespace tarnwick
