/*
 * Gets from a content type and raw bytes to UTF-8 text: charset_label picks the label, and
 * decode_text chooses a decoder by it. decode_text_in_place gives the same text but hands back the
 * input's own buffer when that is already valid UTF-8. In both, a byte-order mark outranks the
 * label, and an unknown label counts as UTF-8.
 */
#include "text/text_decoding.hpp"

#include <algorithm>

#include "text/chinese_decoders.hpp"
#include "text/encoding_tables.hpp"
#include "text/encodings.hpp"
#include "text/japanese_decoders.hpp"
#include "text/korean_decoder.hpp"
#include "text/media_type.hpp"
#include "text/single_byte_decoder.hpp"
#include "text/utf16_decoder.hpp"
#include "text/utf8.hpp"

namespace tarnwick {
namespace {

// Tab and the printable ASCII characters: what a header value must hold to be read as text.
bool is_visible_ascii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
}

// A byte-order mark names the encoding whatever the label says.
std::optional<Encoding> sniff_bom(std::string_view& bytes) {
    // None of the three marks is the start of another, so the order of the tests does not matter.
    // The view is shortened only when a mark matches.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        return Encoding::utf_8;
    }
    if (bytes.starts_with("\xFE\xFF")) {
        bytes.remove_prefix(2);
        return Encoding::utf_16be;
    }
    if (bytes.starts_with("\xFF\xFE")) {
        bytes.remove_prefix(2);
        return Encoding::utf_16le;
    }
    return std::nullopt;
}

}  // namespace

std::string charset_label(std::optional<std::string_view> content_type) {
    const std::string fallback = "utf-8";
    // Tested before parsing because parse_media_type itself accepts the bytes 0x80 to 0xFF in a
    // quoted value.
    if (!content_type ||
        !std::all_of(content_type->begin(), content_type->end(), is_visible_ascii)) {
        return fallback;
    }
    const auto media_type = parse_media_type(*content_type);
    if (!media_type) return fallback;
    for (const auto& [name, value] : media_type->parameters) {
        // The parser has lowered the names and kept one of each, so an exact comparison finds
        // "Charset" too, with its first value.
        if (name == "charset") return value;
    }
    return fallback;
}

std::string decode_text(std::string_view bytes, std::string_view label) {
    Encoding encoding = get_encoding(label).value_or(Encoding::utf_8);
    if (const auto from_bom = sniff_bom(bytes)) encoding = *from_bom;

    std::string text;
    switch (encoding) {
        case Encoding::utf_8:
            decode_utf8(bytes, text);
            break;
        case Encoding::utf_16be:
            decode_utf16(bytes, true, text);
            break;
        case Encoding::utf_16le:
            decode_utf16(bytes, false, text);
            break;
        // Both labels share one decoder.
        case Encoding::gbk:
        case Encoding::gb18030:
            decode_gb18030(bytes, text);
            break;
        case Encoding::big5:
            decode_big5(bytes, text);
            break;
        case Encoding::euc_jp:
            decode_euc_jp(bytes, text);
            break;
        case Encoding::iso_2022_jp:
            decode_iso_2022_jp(bytes, text);
            break;
        case Encoding::shift_jis:
            decode_shift_jis(bytes, text);
            break;
        case Encoding::euc_kr:
            decode_euc_kr(bytes, text);
            break;
        case Encoding::replacement:
            decode_replacement(bytes, text);
            break;
        case Encoding::x_user_defined:
            decode_x_user_defined(bytes, text);
            break;
        // Takes every encoding without a case above, so a new multi-byte encoding needs its own
        // case or it would be looked up as a single-byte one.
        default:
            decode_single_byte(bytes, single_byte_index(encoding), text);
            break;
    }
    return text;
}

std::string decode_text_in_place(std::string bytes, std::string_view label) {
    // A view into bytes: sniffing shortens only the view, and the buffer keeps its mark for the
    // fallback below.
    std::string_view rest = bytes;
    Encoding encoding = get_encoding(label).value_or(Encoding::utf_8);
    if (const auto from_bom = sniff_bom(rest)) encoding = *from_bom;
    // Ill-formed UTF-8 cannot be returned as it is, so it takes the slower path through
    // decode_text.
    if (encoding == Encoding::utf_8 && is_valid_utf8(rest)) {
        // The difference in size is the length of the mark, 3 or 0. The erase moves the text, so
        // rest must not be used after it.
        bytes.erase(0, bytes.size() - rest.size());  // the byte-order mark, if any
        return bytes;
    }
    // Passes bytes and not rest, so that decode_text sees the mark again. Without it, FF FE input
    // labelled utf-8 would be decoded as UTF-8 instead of UTF-16LE.
    std::string text = decode_text(bytes, label);
    // Frees the input buffer at once, where clear() may keep its capacity. It has to come after
    // decoding, which reads from that buffer.
    std::string{}.swap(bytes);
    return text;
}

}  // namespace tarnwick
