#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Appends `bytes` decoded as EUC-JP (JIS X 0208, JIS X 0212 after 0x8F, half-width
// katakana after 0x8E) to `out`.
void decode_euc_jp(std::string_view bytes, std::string& out);

// Appends `bytes` decoded as ISO-2022-JP (ASCII, JIS X 0201 Roman and katakana, and
// JIS X 0208, switched by escape sequences) to `out`.
void decode_iso_2022_jp(std::string_view bytes, std::string& out);

// Appends `bytes` decoded as Shift_JIS (with the Windows user-defined area) to `out`.
void decode_shift_jis(std::string_view bytes, std::string& out);

}  // namespace tarnwick
