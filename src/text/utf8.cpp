/*
 * Checks, decodes and encodes UTF-8. There are two ways of reading: decode_utf8 drives a state
 * machine over a ByteQueue and replaces what is ill-formed, while is_valid_utf8 and
 * take_code_point look straight at the bytes and refuse it. All of them accept the same sequences,
 * so a change to the accepted lead bytes or ranges has to be made in each. Encoding goes through
 * append_utf8, which the state machine uses too.
 */
#include "text/utf8.hpp"

#include <cstdint>

#include "text/decoder_queue.hpp"

namespace tarnwick {
namespace {

// Between sequences bytes_needed and bytes_seen are 0 and the boundaries are 80 to BF.
// bytes_needed counts the bytes after the lead, and the boundaries apply to the next byte only.
struct Utf8Decoder {
    char32_t code_point = 0;
    int bytes_seen = 0;
    int bytes_needed = 0;
    int lower_boundary = 0x80;
    int upper_boundary = 0xBF;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        // Input that ends inside a sequence gives one error. Clearing bytes_needed lets the next
        // read of the end return finished instead of a second error.
        if (byte == end_of_queue && bytes_needed != 0) {
            bytes_needed = 0;
            return DecodeStep::error;
        }
        if (byte == end_of_queue) return DecodeStep::finished;
        if (bytes_needed == 0) {
            if (byte <= 0x7F) {
                out += static_cast<char>(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // E0 and ED narrow the next byte's range: no overlong forms, no surrogates.
                if (byte == 0xE0) lower_boundary = 0xA0;
                // With ED A0 80 the A0 is above 9F, so ED is one error; A0 and then 80 are read
                // again as stray bytes, which makes three U+FFFD in all.
                if (byte == 0xED) upper_boundary = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 and F4 do the same for overlong forms and values above U+10FFFF.
                if (byte == 0xF0) lower_boundary = 0x90;
                if (byte == 0xF4) upper_boundary = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x7;
            } else {
                return DecodeStep::error;
            }
            return DecodeStep::proceed;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The sequence so far becomes one U+FFFD and this byte starts afresh.
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            queue.restore(1);
            return DecodeStep::error;
        }
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        // E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC after the third.
        code_point = code_point << 6 | (byte & 0x3F);
        ++bytes_seen;
        if (bytes_seen != bytes_needed) return DecodeStep::proceed;
        append_utf8(out, code_point);
        code_point = 0;
        bytes_needed = 0;
        bytes_seen = 0;
        return DecodeStep::proceed;
    }
};

}  // namespace

void decode_utf8(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size());
    Utf8Decoder decoder;
    ByteQueue queue{bytes};
    // ASCII runs may be taken only while no sequence is open. With E2 41, copying the A early
    // would put it before the U+FFFD that stands for E2, and the decoder would never see the byte
    // that cut the sequence short.
    for (;;) {
        // Manifests are nearly all ASCII: copy such runs whole between sequences.
        if (decoder.bytes_needed == 0) out += queue.read_ascii_run();
        switch (decoder.handle(queue, queue.read(), out)) {
            case DecodeStep::proceed:
                break;
            case DecodeStep::error:
                append_utf8(out, replacement_character);
                break;
            case DecodeStep::finished:
                return;
        }
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Since i is below n the subtraction cannot wrap. A sequence cut off by the end is refused
        // here, before its later bytes are read.
        if (n - i < len) return false;
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            // Only the second byte can have a narrowed range; the later ones just need their top
            // two bits to be 10.
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// The view is shortened only once a whole sequence has been accepted, so each refusal leaves it as
// it was. The first byte is read without a size check, which is why the caller must not pass an
// empty view.
std::optional<char32_t> take_code_point(std::string_view& bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        bytes.remove_prefix(1);
        return lead;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    // The ranges are checked on the finished value instead of on the second byte. E0 80 80 gives
    // 0, below the minimum of 0x800; ED A0 80 gives the surrogate D800; F4 90 80 80 gives
    // 0x110000, above the limit.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    bytes.remove_prefix(length);
    return code;
}

std::optional<std::u32string> utf8_code_points(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    // Each accepted code point removes at least one byte, so the loop ends. The view is this
    // function's own copy, so the caller's stays whole, and one bad sequence discards everything
    // gathered so far.
    while (!bytes.empty()) {
        const auto code = take_code_point(bytes);
        if (!code) return std::nullopt;
        out.push_back(*code);
    }
    return out;
}

// Nothing is checked: a continuation byte such as 0x80 would answer 2. The argument must be the
// first byte of a sequence already known to be valid.
std::size_t utf8_sequence_length(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    if (b < 0x80) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

// Out of line and with one append: every decoder calls this at many places.
void append_utf8(std::string& out, char32_t code_point) {
    // Four bytes hold any code point. The value is not checked, and a surrogate would be written
    // as three bytes that strict UTF-8 refuses, so callers must rule it out first.
    char bytes[4];
    std::size_t size = 0;
    if (code_point < 0x80) {
        bytes[size++] = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        bytes[size++] = static_cast<char>(0xC0 | code_point >> 6);
        bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        bytes[size++] = static_cast<char>(0xE0 | code_point >> 12);
        bytes[size++] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        bytes[size++] = static_cast<char>(0xF0 | code_point >> 18);
        bytes[size++] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    out.append(bytes, size);
}

// The UTF-8 decoder already replaces each maximal ill-formed part with U+FFFD and leaves a
// leading byte-order mark alone.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Exact for valid input. A replaced byte takes three bytes in the output, so ill-formed input
    // can make the string grow beyond this.
    out.reserve(bytes.size());
    decode_utf8(bytes, out);
    return out;
}

}  // namespace tarnwick
