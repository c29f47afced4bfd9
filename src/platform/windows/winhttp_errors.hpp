#pragma once

#include <string>

namespace tarnwick {

// The program's own text for one of WinHTTP's error codes (12001 to 12190), which the system's
// message table does not cover; empty for any other code. No final full stop, like the
// system's other messages once trimmed.
std::string winhttp_error_text(unsigned long code);

// What the flags of a WinHTTP secure-failure notification say about the server's certificate;
// empty when they name nothing known.
std::string certificate_problem_text(unsigned long flags);

}  // namespace tarnwick
