/*
 * Decodes UTF-16 bytes of either order into UTF-8 with a small state machine. process_queue feeds
 * it from a ByteQueue, and each call takes one byte or the end marker. Two bytes make a unit and a
 * leading surrogate waits for the unit after it, so at most one byte and one surrogate are pending
 * between calls.
 */
#include "text/utf16_decoder.hpp"

#include "text/decoder_queue.hpp"

namespace tarnwick {
namespace {

bool is_leading_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trailing_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

struct Utf16Decoder {
    // Zero is a valid byte, so the empty mark has to lie outside 0 to 255. For the surrogate zero
    // will do, since no surrogate is zero.
    static constexpr int no_byte = -1;
    static constexpr char32_t no_surrogate = 0;

    bool big_endian = false;
    int leading_byte = no_byte;
    char32_t leading_surrogate = no_surrogate;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        // A pending surrogate and a pending byte together give one error. Both are cleared so that
        // the next read of the end returns finished.
        if (byte == end_of_queue &&
            (leading_byte != no_byte || leading_surrogate != no_surrogate)) {
            leading_byte = no_byte;
            leading_surrogate = no_surrogate;
            return DecodeStep::error;
        }
        if (byte == end_of_queue) return DecodeStep::finished;
        if (leading_byte == no_byte) {
            leading_byte = byte;
            return DecodeStep::proceed;
        }
        const char32_t code_unit = big_endian ? static_cast<char32_t>(leading_byte << 8 | byte)
                                              : static_cast<char32_t>(byte << 8 | leading_byte);
        leading_byte = no_byte;
        if (leading_surrogate != no_surrogate) {
            const char32_t leading = leading_surrogate;
            leading_surrogate = no_surrogate;
            if (is_trailing_surrogate(code_unit)) {
                // D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
                append_utf8(out, 0x10000 + ((leading - 0xD800) << 10) + (code_unit - 0xDC00));
                return DecodeStep::proceed;
            }
            // The unit after a lone leading surrogate is read again on its own.
            queue.restore(2);
            return DecodeStep::error;
        }
        if (is_leading_surrogate(code_unit)) {
            leading_surrogate = code_unit;
            return DecodeStep::proceed;
        }
        if (is_trailing_surrogate(code_unit)) return DecodeStep::error;
        append_utf8(out, code_unit);
        return DecodeStep::proceed;
    }
};

}  // namespace

void decode_utf16(std::string_view bytes, bool big_endian, std::string& out) {
    // A unit of two bytes becomes at most three bytes of UTF-8, and a pair takes four for four. A
    // lone final byte can need more, in which case the string grows.
    out.reserve(out.size() + bytes.size() * 3 / 2);
    Utf16Decoder decoder;
    decoder.big_endian = big_endian;
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

}  // namespace tarnwick
