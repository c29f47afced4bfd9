#pragma once

#include <optional>
#include <string_view>

namespace tarnwick {

// Every encoding of the WHATWG Encoding Standard, named after it. The label table in
// encoding_tables.cpp is generated against this list.
enum class Encoding {
    utf_8,
    ibm866,
    iso_8859_2,
    iso_8859_3,
    iso_8859_4,
    iso_8859_5,
    iso_8859_6,
    iso_8859_7,
    iso_8859_8,
    iso_8859_8_i,
    iso_8859_10,
    iso_8859_13,
    iso_8859_14,
    iso_8859_15,
    iso_8859_16,
    koi8_r,
    koi8_u,
    macintosh,
    windows_874,
    windows_1250,
    windows_1251,
    windows_1252,
    windows_1253,
    windows_1254,
    windows_1255,
    windows_1256,
    windows_1257,
    windows_1258,
    x_mac_cyrillic,
    gbk,
    gb18030,
    big5,
    euc_jp,
    iso_2022_jp,
    shift_jis,
    euc_kr,
    replacement,
    utf_16be,
    utf_16le,
    x_user_defined,
};

// The encoding a label names: ASCII whitespace around it is ignored and letters match
// in any case. Empty when the label is not in the table.
std::optional<Encoding> get_encoding(std::string_view label);

}  // namespace tarnwick
