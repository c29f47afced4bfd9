/*
 * Turns gb18030 and Big5 bytes into UTF-8. Each entry point sets up a fresh decoder and a queue
 * over the input and hands both to process_queue. A decoder's handle takes one byte, keeps the
 * bytes of an unfinished sequence in its fields, appends finished characters to the output and
 * returns whether to proceed, report an error or finish. After a bad sequence it may put bytes
 * back on the queue to be read again, so its fields must be cleared first or they would be taken
 * for part of the next sequence.
 */
#include "text/chinese_decoders.hpp"

#include <algorithm>

#include "text/decoder_queue.hpp"
#include "text/encoding_tables.hpp"

namespace tarnwick {
namespace {

bool in_range(int byte, int low, int high) { return byte >= low && byte <= high; }

// 0x00 means that no byte is held, which works because no accepted byte of a sequence is zero. The
// fields fill in order, so handle looks at `third` first and `first` last.
struct Gb18030Decoder {
    int first = 0x00;
    int second = 0x00;
    int third = 0x00;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        if (byte == end_of_queue && first == 0x00 && second == 0x00 && third == 0x00) {
            return DecodeStep::finished;
        }
        // Input that ends inside a sequence gives one error for all the bytes held. Clearing them
        // lets the next end of queue finish.
        if (byte == end_of_queue) {
            first = second = third = 0x00;
            return DecodeStep::error;
        }
        if (third != 0x00) {
            if (!in_range(byte, 0x30, 0x39)) {
                // Only the first byte is taken as the error; the other three are read again.
                queue.restore(3);
                first = second = third = 0x00;
                return DecodeStep::error;
            }
            // The bytes are digits of a mixed-base number with 10, 126 and 10 values after the
            // first. 81 30 84 36 gives 3 * 10 + 6 = 36, which is U+00A5; 90 30 81 30 gives 15 *
            // 12600 = 189000, which is U+10000.
            const auto code_point = gb18030_ranges_code_point(static_cast<std::uint32_t>(
                (first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                (third - 0x81) * 10 + byte - 0x30));
            first = second = third = 0x00;
            // The sequence was well formed, so nothing is put back: one error stands for all four
            // bytes.
            if (!code_point) return DecodeStep::error;
            append_utf8(out, *code_point);
            return DecodeStep::proceed;
        }
        if (second != 0x00) {
            if (in_range(byte, 0x81, 0xFE)) {
                third = byte;
                return DecodeStep::proceed;
            }
            // Puts back the second byte and this one: 81 30 FF gives an error, then "0", then an
            // error for FF.
            queue.restore(2);
            first = second = 0x00;
            return DecodeStep::error;
        }
        if (first != 0x00) {
            if (in_range(byte, 0x30, 0x39)) {
                second = byte;
                return DecodeStep::proceed;
            }
            const int leading = first;
            first = 0x00;
            std::optional<std::uint32_t> pointer;
            // 0x7F is no second byte, so the values above it move down by one more: 0x7E gives 62
            // and 0x80 gives 63. That makes 63 + 127 = 190 places for each first byte.
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
                pointer = static_cast<std::uint32_t>((leading - 0x81) * 190 + (byte - offset));
            }
            const auto code_point = pointer ? index_gb18030.at(*pointer) : std::nullopt;
            if (code_point) {
                append_utf8(out, *code_point);
                return DecodeStep::proceed;
            }
            // An ASCII byte after a bad first byte is kept as a character of its own: 81 20 41
            // gives an error, a space and "A". Another byte is lost with the first.
            if (is_ascii_byte(byte)) queue.restore(1);
            return DecodeStep::error;
        }
        if (is_ascii_byte(byte)) {
            out += static_cast<char>(byte);
            return DecodeStep::proceed;
        }
        // A lone 0x80 is read as the euro sign.
        if (byte == 0x80) {
            append_utf8(out, 0x20AC);
            return DecodeStep::proceed;
        }
        if (in_range(byte, 0x81, 0xFE)) {
            first = byte;
            return DecodeStep::proceed;
        }
        return DecodeStep::error;
    }
};

struct Big5Decoder {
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
            // Second bytes jump from 0x7E to 0xA1. The larger offset closes the gap, 62 being
            // followed by 63, and gives 63 + 94 = 157 places for each first byte.
            const int offset = byte < 0x7F ? 0x40 : 0x62;
            if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0xA1, 0xFE)) {
                pointer = static_cast<std::uint32_t>((leading - 0x81) * 157 + (byte - offset));
            }
            // Four letters with two diacritics have no code point of their own.
            if (pointer) {
                // Handled before the index, whose lookup gives a single code point. 88 62 gives 7
                // * 157 + 34 = 1133.
                switch (*pointer) {
                    case 1133:
                        append_utf8(out, 0x00CA);
                        append_utf8(out, 0x0304);
                        return DecodeStep::proceed;
                    case 1135:
                        append_utf8(out, 0x00CA);
                        append_utf8(out, 0x030C);
                        return DecodeStep::proceed;
                    case 1164:
                        append_utf8(out, 0x00EA);
                        append_utf8(out, 0x0304);
                        return DecodeStep::proceed;
                    case 1166:
                        append_utf8(out, 0x00EA);
                        append_utf8(out, 0x030C);
                        return DecodeStep::proceed;
                    default:
                        break;
                }
            }
            const auto code_point = pointer ? index_big5.at(*pointer) : std::nullopt;
            if (code_point) {
                append_utf8(out, *code_point);
                return DecodeStep::proceed;
            }
            // As in gb18030, 81 40 gives an error and then "@".
            if (is_ascii_byte(byte)) queue.restore(1);
            return DecodeStep::error;
        }
        if (is_ascii_byte(byte)) {
            out += static_cast<char>(byte);
            return DecodeStep::proceed;
        }
        if (in_range(byte, 0x81, 0xFE)) {
            leading_byte = byte;
            return DecodeStep::proceed;
        }
        return DecodeStep::error;
    }
};

}  // namespace

std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer) {
    // 39419 is U+FFFF and 189000 is U+10000. Pointers between them must be refused here, or the
    // search below would count on from the last range that starts before them.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
    // The one pointer that does not follow its range; it comes from 81 35 F4 37.
    if (pointer == 7457) return 0xE7C7;
    const auto ranges = gb18030_ranges();
    // The last range that starts at or before the pointer; the first starts at 0.
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), pointer,
        [](std::uint32_t value, const Gb18030Range& range) { return value < range.pointer; });
    const Gb18030Range& range = *(after - 1);
    return static_cast<char32_t>(range.code_point + pointer - range.pointer);
}

void decode_gb18030(std::string_view bytes, std::string& out) {
    // An estimate, as two bytes often become three in UTF-8. The string still grows when that is
    // too little, as for 0x80, where one byte becomes three.
    out.reserve(out.size() + bytes.size() * 3 / 2);
    Gb18030Decoder decoder;
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

void decode_big5(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size() * 3 / 2);
    Big5Decoder decoder;
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

}  // namespace tarnwick
