#pragma once

#include <windows.h>

#include <string_view>

namespace tarnwick {

// Whether the handle is a console (what GetConsoleMode accepts: the null device passes as a
// character device but is no console).
bool is_console(HANDLE handle);

// Whether any of the three standard streams is a console.
bool any_std_console();

// Switches the console's escape-sequence processing on; false when it refuses.
bool enable_virtual_terminal(HANDLE console);

// Writes the text to the console as Unicode, whole; false when the console refuses.
bool write_console(HANDLE console, std::string_view text);

}  // namespace tarnwick
