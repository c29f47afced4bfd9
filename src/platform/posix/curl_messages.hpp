#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Turns one of libcurl's error messages into a cause that reads well after ": " in the
// client's error texts: no line end or final full stop, no elapsed milliseconds (they make
// the same failure read differently on every run), and a lower-case first word unless it
// is an abbreviation such as "SSL"; the library does not name itself.
std::string clean_curl_message(std::string_view message);

}  // namespace tarnwick
