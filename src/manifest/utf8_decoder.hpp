#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Appends `bytes` decoded as UTF-8 (no byte-order mark handling) to `out`. Each maximal
// ill-formed subsequence becomes one U+FFFD, as the Encoding Standard's UTF-8 decoder does.
void decode_utf8(std::string_view bytes, std::string& out);

}  // namespace tarnwick
