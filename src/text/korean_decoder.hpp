#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Appends `bytes` decoded as EUC-KR (KS X 1001 with the Unified Hangul Code extensions,
// i.e. Windows code page 949) to `out`.
void decode_euc_kr(std::string_view bytes, std::string& out);

}  // namespace tarnwick
