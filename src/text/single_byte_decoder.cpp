/*
 * Three small decoders share one handle interface, and each is run by process_queue from its own
 * decode function. One looks bytes up in a table, one adds a fixed offset, and one reports a
 * single error. Each decides from the current byte alone, so the queue parameter stays unnamed.
 */
#include "text/single_byte_decoder.hpp"

#include "text/decoder_queue.hpp"

namespace tarnwick {
namespace {

struct SingleByteDecoder {
    // Borrowed, so the table must outlive the decoder.
    const std::uint16_t* index;

    DecodeStep handle(ByteQueue&, int byte, std::string& out) const {
        if (byte == end_of_queue) return DecodeStep::finished;
        if (is_ascii_byte(byte)) {
            out += static_cast<char>(byte);
            return DecodeStep::proceed;
        }
        // ASCII and the end marker are dealt with above, so 0x80 reads entry 0 and 0xFF reads
        // entry 127.
        const char32_t code_point = index[byte - 0x80];
        if (code_point == 0) return DecodeStep::error;
        append_utf8(out, code_point);
        return DecodeStep::proceed;
    }
};

struct XUserDefinedDecoder {
    DecodeStep handle(ByteQueue&, int byte, std::string& out) const {
        if (byte == end_of_queue) return DecodeStep::finished;
        if (is_ascii_byte(byte)) {
            out += static_cast<char>(byte);
        } else {
            // The low byte survives the shift: 0xE9 becomes U+F7E9, so the original byte can be
            // recovered from the text.
            append_utf8(out, 0xF780 + static_cast<char32_t>(byte) - 0x80);
        }
        return DecodeStep::proceed;
    }
};

// Stands in for encodings that are unsafe to decode: whatever the input holds, the output
// is a single U+FFFD, so no text of the input can be mistaken for content.
struct ReplacementDecoder {
    // Carries over between calls: the first byte gives the error, and the next call finishes even
    // if bytes remain. Empty input finishes at once, without an error.
    bool error_returned = false;

    DecodeStep handle(ByteQueue&, int byte, std::string&) {
        if (byte == end_of_queue) return DecodeStep::finished;
        if (!error_returned) {
            error_returned = true;
            return DecodeStep::error;
        }
        return DecodeStep::finished;
    }
};

}  // namespace

void decode_single_byte(std::string_view bytes, const std::uint16_t* index, std::string& out) {
    // Exact for ASCII only; other characters take two or more bytes in UTF-8, and the string then
    // grows as needed.
    out.reserve(out.size() + bytes.size());
    SingleByteDecoder decoder{index};
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

void decode_x_user_defined(std::string_view bytes, std::string& out) {
    XUserDefinedDecoder decoder;
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

void decode_replacement(std::string_view bytes, std::string& out) {
    ReplacementDecoder decoder;
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

}  // namespace tarnwick
