/*
 * Turns EUC-KR bytes into UTF-8 with a two-state decoder that takes one byte, or the end marker,
 * per call. A first byte waits in leading_byte until the next call, which joins the two into a
 * pointer into index_euc_kr.
 */
#include "text/korean_decoder.hpp"

#include <cstdint>
#include <optional>

#include "text/decoder_queue.hpp"
#include "text/encoding_tables.hpp"

namespace tarnwick {
namespace {

struct EucKrDecoder {
    int leading_byte = 0x00;

    DecodeStep handle(ByteQueue& queue, int byte, std::string& out) {
        // The input stopped after a first byte. Clearing it before reporting the error lets the
        // next end_of_queue finish instead of failing again.
        if (byte == end_of_queue && leading_byte != 0x00) {
            leading_byte = 0x00;
            return DecodeStep::error;
        }
        if (byte == end_of_queue) return DecodeStep::finished;
        if (leading_byte != 0x00) {
            const int leading = leading_byte;
            leading_byte = 0x00;
            std::optional<char32_t> code_point;
            if (byte >= 0x41 && byte <= 0xFE) {
                // Each first byte owns 190 pointers, one per second byte 0x41 to 0xFE: B0 A1 gives
                // 47 * 190 + 96 = 9026, which is U+AC00.
                code_point = index_euc_kr.at(
                    static_cast<std::uint32_t>((leading - 0x81) * 190 + byte - 0x41));
            }
            if (code_point) {
                append_utf8(out, *code_point);
                return DecodeStep::proceed;
            }
            // Without this a bad first byte would swallow the ASCII character after it.
            if (is_ascii_byte(byte)) queue.restore(1);
            return DecodeStep::error;
        }
        if (is_ascii_byte(byte)) {
            out += static_cast<char>(byte);
            return DecodeStep::proceed;
        }
        if (byte >= 0x81 && byte <= 0xFE) {
            leading_byte = byte;
            return DecodeStep::proceed;
        }
        return DecodeStep::error;
    }
};

}  // namespace

void decode_euc_kr(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size() * 3 / 2);
    EucKrDecoder decoder;
    ByteQueue queue{bytes};
    process_queue(decoder, queue, out);
}

}  // namespace tarnwick
