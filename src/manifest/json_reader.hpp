#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json {

// A reading failure: the message and the offset at which reading stopped (the number of
// bytes of the text taken as read). The line and column are worked out only when the
// message is shown, so the hot path never counts lines.
struct ReadError {
    std::string message;
    std::size_t offset = 0;
};

template <typename T>
using Read = std::expected<T, ReadError>;

// The message followed by " at line L column C": lines count from 1, the column is the
// number of bytes between the start of the line and the offset.
std::string describe(const ReadError& error, std::string_view text);

// A one-pass cursor over JSON text. It knows the grammar (whitespace, strings, literals,
// numbers, skipping whole values) and where each refusal is reported; which values are
// kept and how they map onto records is left to the caller.
//
// Positions: a refusal of a byte that was only looked at (peeked) is reported at that
// byte, one of a byte already taken (consumed) at the last byte taken.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips whitespace and returns the next byte without taking it, or -1 at the end.
    int peek_past_whitespace();
    // Takes the byte returned by the last peek.
    void eat() { ++pos_; }
    // The number of bytes not read yet.
    std::size_t remaining() const { return text_.size() - pos_; }

    // Errors at the last byte taken, and at the byte after it (the peeked one).
    ReadError error_here(std::string message) const { return {std::move(message), pos_}; }
    ReadError error_at_peek(std::string message) const;

    // Reads a string whose opening quote has been taken, resolving escapes into `out`.
    // The result must be valid UTF-8: lone surrogates and invalid raw bytes are refused.
    Read<void> read_string(std::string& out);
    // The same, appending to what `out` already holds.
    Read<void> append_string(std::string& out);

    // Where a string's content stands: in the text itself when it holds no escape (offset
    // into the text), else resolved and appended to the caller's `escaped` (offset there).
    struct Span {
        std::size_t offset = 0;
        std::size_t size = 0;
        bool escaped = false;
    };
    // Reads a string whose opening quote has been taken without copying it when it holds
    // no escape; refusals and their positions are those of read_string.
    Read<Span> read_string_span(std::string& escaped);

    // Skips one whole value of any kind and depth without keeping it. Nesting is tracked
    // in a heap stack, so no input can exhaust the call stack.
    Read<void> skip_value();

    // Reads a whole number from 0 to 2^64 - 1 at the next byte. Any other value fails as
    // invalid_type(expected) does, a number once read in full (so a fraction, an exponent or
    // a magnitude beyond 64 bits is "floating point `...`"), except a negative integer, which
    // is of the right kind but out of range: "invalid value: integer `-5`, expected <expected>".
    Read<std::uint64_t> read_unsigned(std::string_view expected);

    // The error for a value of the wrong kind at the next byte: "invalid type: <what was
    // found>, expected <expected>". Scalars are read first (so a syntax error inside them
    // wins and the position is after them); an array or object is not entered.
    ReadError invalid_type(std::string_view expected);

  private:
    Read<void> skip_string();
    Read<void> read_escape(std::string& out);
    Read<void> skip_escape();
    Read<unsigned> read_hex_escape();
    Read<void> read_literal_rest(std::string_view rest);
    // read_unsigned's way for anything but a short plain integer.
    [[gnu::noinline]] Read<std::uint64_t> read_unsigned_in_full(std::string_view expected);
    Read<void> skip_number();
    Read<void> skip_fraction();
    Read<void> skip_exponent();

    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<char> open_brackets_;  // reused by skip_value
};

}  // namespace tarnwick::json
