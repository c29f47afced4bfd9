#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Text as it crosses into and out of Windows, which speaks UTF-16. Windows names (paths
// above all) may hold unpaired surrogates, so the program's side uses WTF-8: UTF-8 in which
// an unpaired surrogate is written as the three bytes of its code unit. A name read from the
// system and handed back to it is therefore the same name.

// The UTF-16 of WTF-8 text. Bytes that are neither UTF-8 nor an encoded surrogate become
// U+FFFD, one for each maximal ill-formed part.
std::u16string to_utf16(std::string_view wtf8);

// The WTF-8 of UTF-16 text: pairs become their code point, unpaired surrogates their own
// three bytes. Valid UTF-16 gives valid UTF-8.
std::string from_utf16(std::u16string_view utf16);

// WTF-8 text shown to a person: every encoded surrogate becomes one U+FFFD, other ill-formed
// bytes as for to_utf16. Valid UTF-8 passes unchanged.
std::string display_wtf8(std::string_view wtf8);

}  // namespace tarnwick
