/*
 * Decodes EUC-JP, ISO-2022-JP and Shift_JIS to UTF-8 with one small state machine each. A decode
 * function has `run` build a fresh decoder and queue, and process_queue then calls `handle` with
 * one byte at a time until it answers `finished`. What must survive between bytes, such as a
 * pending first byte or the character set in use, sits in the decoder's fields. A complete pair
 * becomes a row-and-column pointer that is looked up in a JIS index. At the end of the input a
 * pending sequence is first cleared and reported as an error, and the next call finishes.
 */
#include "text/japanese_decoders.hpp"

#include <cstdint>
#include <optional>

#include "text/decoder_queue.hpp"
#include "text/encoding_tables.hpp"

namespace tarnwick {
namespace {

// Both bounds are inclusive. end_of_queue is -1 and so falls outside every range used here.
bool in_range(int byte, int low, int high) { return byte >= low && byte <= high; }

DecodeStep emit(std::string& out, char32_t code_point) {
    append_utf8(out, code_point);
    return DecodeStep::proceed;
}

struct EucJpDecoder {
    // Selects the index for the pair in progress. It is set once 0x8F and a valid second byte have
    // been read, and cleared when the pair is resolved.
    bool jis0212 = false;
    int leading_byte = 0x00;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        // Clearing the pending byte is what lets the loop end: the queue gives end_of_queue again,
        // and the next call finishes.
        if (byte == end_of_queue && leading_byte != 0x00) {
            leading_byte = 0x00;
            return DecodeStep::error;
        }
        if (byte == end_of_queue) return DecodeStep::finished;
        if (leading_byte == 0x8E && in_range(byte, 0xA1, 0xDF)) {
            leading_byte = 0x00;
            // Half-width katakana lie in the same order in Unicode: 0xA1 gives U+FF61 and 0xDF
            // gives U+FF9F.
            return emit(out, 0xFF61 - 0xA1 + static_cast<char32_t>(byte));
        }
        if (leading_byte == 0x8F && in_range(byte, 0xA1, 0xFE)) {
            jis0212 = true;
            // The second byte replaces 0x8F as the leading byte, so the third byte completes an
            // ordinary pair below, only with the other index.
            leading_byte = byte;
            return DecodeStep::proceed;
        }
        if (leading_byte != 0x00) {
            const int leading = leading_byte;
            leading_byte = 0x00;
            std::optional<char32_t> code_point;
            // A leading 0x8E or 0x8F that gets here had an unsuitable second byte; it fails this
            // range check and ends as an error.
            if (in_range(leading, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE)) {
                // Rows and columns have 94 cells and start at 0xA1: D1 A3 gives 48 * 94 + 2 =
                // 4514.
                const auto pointer =
                    static_cast<std::uint32_t>((leading - 0xA1) * 94 + byte - 0xA1);
                code_point = jis0212 ? index_jis0212.at(pointer) : index_jis0208.at(pointer);
            }
            // Must come after the lookup but before the returns, or the next pair would be looked
            // up in JIS X 0212.
            jis0212 = false;
            if (code_point) return emit(out, *code_point);
            // An ASCII byte is kept as a character of its own, so A1 41 gives U+FFFD and then A.
            // Other bytes are consumed with the error.
            if (is_ascii_byte(byte)) queue.restore(1);
            return DecodeStep::error;
        }
        if (is_ascii_byte(byte)) return emit(out, static_cast<char32_t>(byte));
        if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE)) {
            leading_byte = byte;
            return DecodeStep::proceed;
        }
        return DecodeStep::error;
    }
};

struct Iso2022JpDecoder {
    enum class State { ascii, roman, katakana, leading_byte, trailing_byte, escape_start, escape };

    State state = State::ascii;
    // The character set last chosen by a complete escape sequence, to which a failed escape
    // returns. It never holds trailing_byte or an escape state.
    State output_state = State::ascii;
    // Holds the first byte of a pair, or 0x24 or 0x28 while an escape sequence is being read.
    int leading_byte = 0x00;
    // Set right after an escape sequence: a second escape sequence straight after it is an
    // error, so that escapes cannot hide text.
    bool output = false;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        switch (state) {
            case State::ascii:
                if (byte == 0x1B) return start_escape();
                if (byte == end_of_queue) return DecodeStep::finished;
                // Any byte other than an escape counts as content between two escapes, even one
                // that is malformed.
                output = false;
                if (in_range(byte, 0x00, 0x7F) && byte != 0x0E && byte != 0x0F) {
                    return emit(out, static_cast<char32_t>(byte));
                }
                return DecodeStep::error;
            case State::roman:
                if (byte == 0x1B) return start_escape();
                if (byte == end_of_queue) return DecodeStep::finished;
                output = false;
                if (byte == 0x5C) return emit(out, 0x00A5);
                if (byte == 0x7E) return emit(out, 0x203E);
                if (in_range(byte, 0x00, 0x7F) && byte != 0x0E && byte != 0x0F) {
                    return emit(out, static_cast<char32_t>(byte));
                }
                return DecodeStep::error;
            case State::katakana:
                if (byte == 0x1B) return start_escape();
                if (byte == end_of_queue) return DecodeStep::finished;
                output = false;
                if (in_range(byte, 0x21, 0x5F)) {
                    return emit(out, 0xFF61 - 0x21 + static_cast<char32_t>(byte));
                }
                return DecodeStep::error;
            case State::leading_byte:
                if (byte == 0x1B) return start_escape();
                if (byte == end_of_queue) return DecodeStep::finished;
                output = false;
                if (in_range(byte, 0x21, 0x7E)) {
                    leading_byte = byte;
                    state = State::trailing_byte;
                    return DecodeStep::proceed;
                }
                return DecodeStep::error;
            case State::trailing_byte:
                if (byte == 0x1B) {
                    // The escape is still honoured; the lone leading byte is the error.
                    state = State::escape_start;
                    return DecodeStep::error;
                }
                // Set before the byte is judged, so that good, bad and cut-off pairs all go on
                // with a new leading byte. At the end of the input this yields one error, and then
                // leading_byte finishes.
                state = State::leading_byte;
                if (in_range(byte, 0x21, 0x7E)) {
                    const auto pointer =
                        static_cast<std::uint32_t>((leading_byte - 0x21) * 94 + byte - 0x21);
                    const auto code_point = index_jis0208.at(pointer);
                    if (!code_point) return DecodeStep::error;
                    return emit(out, *code_point);
                }
                return DecodeStep::error;
            case State::escape_start:
                if (byte == 0x24 || byte == 0x28) {
                    leading_byte = byte;
                    state = State::escape;
                    return DecodeStep::proceed;
                }
                // The end of the input was not consumed, so putting a byte back then would bring
                // back the escape byte itself and loop forever.
                if (byte != end_of_queue) queue.restore(1);
                output = false;
                state = output_state;
                return DecodeStep::error;
            case State::escape:
                return finish_escape(queue, byte);
        }
        return DecodeStep::error;
    }

    DecodeStep start_escape() {
        state = State::escape_start;
        return DecodeStep::proceed;
    }

    DecodeStep finish_escape(ByteQueue& queue, int byte) {
        const int leading = leading_byte;
        leading_byte = 0x00;
        std::optional<State> next;
        if (leading == 0x28 && byte == 0x42) next = State::ascii;
        if (leading == 0x28 && byte == 0x4A) next = State::roman;
        if (leading == 0x28 && byte == 0x49) next = State::katakana;
        if (leading == 0x24 && (byte == 0x40 || byte == 0x42)) next = State::leading_byte;
        if (next) {
            // The switch takes effect even when an error is returned: 1B 28 4A 1B 28 42 41 gives
            // U+FFFD, then A read as ASCII.
            state = output_state = *next;
            const bool previous_output = output;
            output = true;
            return previous_output ? DecodeStep::error : DecodeStep::proceed;
        }
        // Not an escape sequence: the escape byte is the error, what followed it is read again.
        queue.restore(byte == end_of_queue ? 1 : 2);
        output = false;
        state = output_state;
        return DecodeStep::error;
    }
};

struct ShiftJisDecoder {
    int leading_byte = 0x00;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        if (byte == end_of_queue && leading_byte != 0x00) {
            leading_byte = 0x00;
            return DecodeStep::error;
        }
        if (byte == end_of_queue) return DecodeStep::finished;
        if (leading_byte != 0x00) {
            const int leading = leading_byte;
            leading_byte = 0x00;
            std::optional<std::uint32_t> pointer;
            // 0x7F is not a valid second byte, so the offset grows by one past it to keep columns
            // contiguous: 0x7E is column 62 and 0x80 is column 63.
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            // Closes the gap between the two blocks of leading bytes: 0x9F is row 30 and 0xE0 is
            // row 31.
            const int leading_offset = leading < 0xA0 ? 0x81 : 0xC1;
            if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFC)) {
                pointer =
                    static_cast<std::uint32_t>((leading - leading_offset) * 188 + byte - offset);
            }
            // Windows' user-defined characters map to the Private Use Area.
            if (pointer && *pointer >= 8836 && *pointer <= 10715) {
                // F0 40 gives pointer 47 * 188 = 8836 and so U+E000; F9 FC gives 10715 and U+E757.
                return emit(out, 0xE000 - 8836 + *pointer);
            }
            const auto code_point = pointer ? index_jis0208.at(*pointer) : std::nullopt;
            if (code_point) return emit(out, *code_point);
            if (is_ascii_byte(byte)) queue.restore(1);
            return DecodeStep::error;
        }
        if (is_ascii_byte(byte) || byte == 0x80) return emit(out, static_cast<char32_t>(byte));
        if (in_range(byte, 0xA1, 0xDF))
            return emit(out, 0xFF61 - 0xA1 + static_cast<char32_t>(byte));
        if (in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC)) {
            leading_byte = byte;
            return DecodeStep::proceed;
        }
        return DecodeStep::error;
    }
};

template <class Decoder>
void run(std::string_view bytes, std::string& out) {
    // Estimates two input bytes per three-byte character. Single-byte katakana in Shift_JIS take
    // three bytes each, so the string may still have to grow.
    out.reserve(out.size() + bytes.size() * 3 / 2);
    Decoder decoder;
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

}  // namespace

void decode_euc_jp(std::string_view bytes, std::string& out) { run<EucJpDecoder>(bytes, out); }

void decode_iso_2022_jp(std::string_view bytes, std::string& out) {
    run<Iso2022JpDecoder>(bytes, out);
}

void decode_shift_jis(std::string_view bytes, std::string& out) {
    run<ShiftJisDecoder>(bytes, out);
}

}  // namespace tarnwick
