#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Appends `bytes` decoded as UTF-16 (big-endian when `big_endian`, else little-endian; no
// byte-order mark handling) to `out`. An unpaired surrogate or a lone final byte becomes
// U+FFFD.
void decode_utf16(std::string_view bytes, bool big_endian, std::string& out);

}  // namespace tarnwick
