#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

// What every decoder shares: the input read a byte at a time with bytes put back for
// re-reading, the UTF-8 output, and the loop that turns errors into U+FFFD.
namespace tarnwick {

// What a decoder's handler answers for one byte (or for the end of the input). A handler
// that produces code points appends them to the output itself and answers `proceed`.
enum class DecodeStep {
    proceed,   // go on with the next byte
    error,     // malformed input: one U+FFFD goes to the output
    finished,  // the end of the input has been handled
};

// Handed to a handler in place of a byte once the input is used up.
inline constexpr int end_of_queue = -1;

// The bytes to decode. Every decoder puts back only bytes it has just read, in the order
// it read them, so putting back is moving the read position back.
class ByteQueue {
  public:
    explicit ByteQueue(std::string_view bytes) : bytes_(bytes) {}

    // The next byte, or end_of_queue (which is not consumed: reading again gives it again).
    int read() {
        if (position_ == bytes_.size()) return end_of_queue;
        return static_cast<unsigned char>(bytes_[position_++]);
    }

    // Puts the last `count` bytes read back in front, to be read again.
    void restore(std::size_t count) { position_ -= count; }

    // Reads every byte below 0x80 from here on up to the first other byte.
    std::string_view read_ascii_run() {
        const std::size_t start = position_;
        // Eight bytes at a time while none has its high bit set.
        while (bytes_.size() - position_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes_.data() + position_, 8);
            if ((word & 0x8080808080808080u) != 0) break;
            position_ += 8;
        }
        while (position_ < bytes_.size() && static_cast<unsigned char>(bytes_[position_]) < 0x80) {
            ++position_;
        }
        return bytes_.substr(start, position_ - start);
    }

  private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

inline bool is_ascii_byte(int byte) { return byte >= 0x00 && byte <= 0x7F; }

// Runs a decoder over the whole queue, replacing each error by U+FFFD. `Decoder` has
// `DecodeStep handle(ByteQueue&, int byte, std::string& out)`.
template <class Decoder>
void process_queue(Decoder& decoder, ByteQueue& queue, std::string& out) {
    for (;;) {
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
