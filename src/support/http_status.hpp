#pragma once

#include <string>

namespace tarnwick {

// A response's status as people read it: "404 Not Found", "503 Service Unavailable"; the
// number alone for a status without a standard reason phrase.
std::string status_text(long status);

// Whether a status says that the body is the resource asked for (2xx).
inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace tarnwick
