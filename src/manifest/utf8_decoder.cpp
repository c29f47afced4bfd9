/*
 * Appends well-formed UTF-8 to a string and puts U+FFFD where the input is broken. One loop copies
 * ASCII runs straight from the queue and gives other bytes one at a time to a state machine, whose
 * fields carry a partial sequence from call to call. The state machine reports errors; the loop
 * writes the replacement.
 */
#include "manifest/utf8_decoder.hpp"

#include <cstdint>

#include "manifest/decoder_queue.hpp"

namespace tarnwick {
namespace {

struct Utf8Decoder {
    char32_t code_point = 0;
    int bytes_seen = 0;
    int bytes_needed = 0;
    int lower_boundary = 0x80;
    int upper_boundary = 0xBF;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        if (byte == end_of_queue && bytes_needed != 0) {
            // A truncated sequence is reported once: with nothing pending, the next end of queue
            // gives `finished`.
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
                // C0, C1, F5 to FF and stray 80 to BF land here; the byte is not restored, so each
                // yields its own U+FFFD.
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
            // C3 41 gives U+FFFD, then 41 is read again as a lead byte and gives "A".
            queue.restore(1);
            return DecodeStep::error;
        }
        // A narrowed range holds for the second byte alone.
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        // E2 82 AC goes 0x2, 0x82, 0x20AC.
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
    // Ill-formed input can outgrow this, since one bad byte becomes three.
    out.reserve(out.size() + bytes.size());
    Utf8Decoder decoder;
    ByteQueue queue{bytes};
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

}  // namespace tarnwick
