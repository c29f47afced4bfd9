/*
 * Reads a JSON number out of a text and renders numbers for messages. The caller handles the minus
 * sign and passes it as a flag; scanning starts at the first digit. Integers that fit 64 bits stay
 * integers, while a point, an exponent or too many digits leads through fraction(), exponent() or
 * long_integer() to from_parts(), which makes the double. The position is shared with the caller
 * by reference, so it moves even when reading fails, and errors carry a position too.
 */
#include "manifest/json_number.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarnwick::json {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The 32-bit bounds are held in 64 bits so that exponent sums can be formed first and clamped
// afterwards.
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();

// Powers of ten 1e0..1e308, each the correctly rounded double (taken from the decimal
// text rather than by repeated multiplication, which would drift).
const std::array<double, 309>& powers_of_ten() {
    // Built once, on the first call. 1e308 is the largest power of ten a double can hold, which
    // sets the size of 309.
    static const std::array<double, 309> table = [] {
        std::array<double, 309> t{};
        for (int i = 0; i < 309; ++i) {
            const std::string text = "1e" + std::to_string(i);
            t[static_cast<std::size_t>(i)] = std::strtod(text.c_str(), nullptr);
        }
        return t;
    }();
    return table;
}

// Tells whether value * 10 + digit would pass the 64-bit maximum, without computing it. That
// maximum ends in 5, so after 1844674407370955161 a digit of 5 still fits and a 6 does not.
bool would_overflow(std::uint64_t value, std::uint64_t digit) {
    return value >= kU64Max / 10 && (value > kU64Max / 10 || digit > kU64Max % 10);
}

// Takes an int so that the -1 peek() gives at the end of the text is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The value is built from a 64-bit significand and a power of ten. The digits beyond the
// significand's reach are dropped, which is what the message shows for such numbers.
class NumberScan {
  public:
    NumberScan(std::string_view text, std::size_t& pos) : text_(text), pos_(pos) {}

    Read<Number> integer(bool positive) {
        if (pos_ >= text_.size()) return std::unexpected(here("EOF while parsing a value"));
        const int first = text_[pos_++];
        if (first == '0') {
            // A leading zero must stand alone: "0" and "0.5" go on, "01" is refused.
            if (is_digit(peek())) return std::unexpected(at_peek("invalid number"));
            return after_integer(positive, 0);
        }
        if (!is_digit(first)) return std::unexpected(here("invalid number"));
        std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
        while (is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // The digit that does not fit is left unread for long_integer() to count.
            // 18446744073709551616 stops at 1844674407370955161 and becomes that times 10^1.
            if (would_overflow(significand, digit))
                return as_float(long_integer(positive, significand));
            ++pos_;
            significand = significand * 10 + digit;
        }
        return after_integer(positive, significand);
    }

  private:
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    ReadError here(std::string message) const { return {std::move(message), pos_}; }
    // For a character looked at but not consumed: the position counts it as read, held to the
    // text's length when there is none.
    ReadError at_peek(std::string message) const {
        return {std::move(message), std::min(pos_ + 1, text_.size())};
    }

    static Read<Number> as_float(Read<double> value) {
        if (!value) return std::unexpected(std::move(value.error()));
        Number n;
        n.kind = Number::Kind::floating;
        n.float_value = *value;
        return n;
    }

    // Reached with the integer digits consumed; the next character decides between an integer and
    // a double.
    Read<Number> after_integer(bool positive, std::uint64_t significand) {
        const int c = peek();
        if (c == '.') return as_float(fraction(positive, significand, 0));
        if (c == 'e' || c == 'E') return as_float(exponent(positive, significand, 0));
        Number n;
        if (positive) {
            n.kind = Number::Kind::unsigned_integer;
            n.unsigned_value = significand;
            return n;
        }
        // -0 and magnitudes beyond the signed range are shown as doubles.
        if (significand == 0 || significand > std::uint64_t{1} << 63) {
            n.kind = Number::Kind::floating;
            n.float_value = -static_cast<double>(significand);
            return n;
        }
        n.kind = Number::Kind::signed_integer;
        // 2^63 has no positive signed counterpart to negate, so the minimum is given directly.
        n.signed_value = significand == std::uint64_t{1} << 63
                             ? std::numeric_limits<std::int64_t>::min()
                             : -static_cast<std::int64_t>(significand);
        return n;
    }

    Read<double> long_integer(bool positive, std::uint64_t significand) {
        std::int64_t exp10 = 0;
        for (;;) {
            const int c = peek();
            if (is_digit(c)) {
                ++pos_;
                // The digit's value is dropped, but its place still counts as one more power of
                // ten.
                ++exp10;
            } else if (c == '.') {
                return fraction(positive, significand, exp10);
            } else if (c == 'e' || c == 'E') {
                return exponent(positive, significand, exp10);
            } else {
                return from_parts(positive, significand, exp10);
            }
        }
    }

    // Digits after the point join the significand and each lowers the exponent by one: "1.25"
    // becomes 125 and -2. `exp_before` is what long_integer() counted, or 0.
    Read<double> fraction(bool positive, std::uint64_t significand, std::int64_t exp_before) {
        ++pos_;  // '.'
        std::int64_t exp_after = 0;
        while (is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Digits from here on lie behind the point, so they can be skipped without touching
            // the exponent.
            if (would_overflow(significand, digit)) {
                while (is_digit(peek())) ++pos_;
                const int c = peek();
                if (c == 'e' || c == 'E')
                    return exponent(positive, significand, exp_before + exp_after);
                return from_parts(positive, significand, exp_before + exp_after);
            }
            ++pos_;
            significand = significand * 10 + digit;
            --exp_after;
        }
        // No digit followed the point, as in "1.", which JSON does not allow; the message depends
        // on whether the text ended there.
        if (exp_after == 0) {
            if (pos_ < text_.size()) return std::unexpected(at_peek("invalid number"));
            return std::unexpected(at_peek("EOF while parsing a value"));
        }
        const int c = peek();
        if (c == 'e' || c == 'E') return exponent(positive, significand, exp_before + exp_after);
        return from_parts(positive, significand, exp_before + exp_after);
    }

    // `starting` is the power gathered so far. For "1.5e3" the significand is 15 and `starting` is
    // -1, so the final exponent is 2 and the value 1500.
    Read<double> exponent(bool positive, std::uint64_t significand, std::int64_t starting) {
        ++pos_;  // 'e' or 'E'
        bool positive_exp = true;
        if (peek() == '+') {
            ++pos_;
        } else if (peek() == '-') {
            ++pos_;
            positive_exp = false;
        }
        if (pos_ >= text_.size()) return std::unexpected(here("EOF while parsing a value"));
        const int first = text_[pos_++];
        if (!is_digit(first)) return std::unexpected(here("invalid number"));
        std::int64_t exp = first - '0';
        while (is_digit(peek())) {
            const int digit = peek() - '0';
            ++pos_;
            // Tested before multiplying, so `exp` stays within 32 bits. Past that, a negative
            // exponent gives zero and the remaining digits are still consumed.
            if (exp >= kI32Max / 10 && (exp > kI32Max / 10 || digit > kI32Max % 10)) {
                // An exponent beyond 32 bits: infinity is refused, zero keeps its sign.
                if (significand != 0 && positive_exp) {
                    return std::unexpected(here("number out of range"));
                }
                while (is_digit(peek())) ++pos_;
                return positive ? 0.0 : -0.0;
            }
            exp = exp * 10 + digit;
        }
        std::int64_t final_exp = positive_exp ? starting + exp : starting - exp;
        final_exp = std::clamp(final_exp, kI32Min, kI32Max);
        return from_parts(positive, significand, final_exp);
    }

    // Scales by a single table entry when the exponent is within 308 either way. Smaller values go
    // down in steps: 5e-320 is first divided by 1e308, leaving -12, and then by 1e12.
    Read<double> from_parts(bool positive, std::uint64_t significand, std::int64_t exp10) {
        const auto& powers = powers_of_ten();
        double f = static_cast<double>(significand);
        for (;;) {
            const std::uint64_t index =
                exp10 < 0 ? static_cast<std::uint64_t>(-exp10) : static_cast<std::uint64_t>(exp10);
            if (index < powers.size()) {
                if (exp10 >= 0) {
                    f *= powers[index];
                    // Catches what the table's range lets through: 2e308 has a valid index but
                    // overflows in the product.
                    if (std::isinf(f)) return std::unexpected(here("number out of range"));
                } else {
                    f /= powers[index];
                }
                break;
            }
            // Zero stays zero at any exponent, so "0e999" is no range error. It also ends the loop
            // once repeated division has reached zero, instead of stepping through a huge negative
            // exponent.
            if (f == 0.0) break;
            if (exp10 >= 0) return std::unexpected(here("number out of range"));
            f /= 1e308;
            exp10 += 308;
        }
        return positive ? f : -f;
    }

    std::string_view text_;
    std::size_t& pos_;
};

}  // namespace

// Stops at the first character that is not part of the number and leaves it to the caller: "12x"
// gives 12 with `pos` at the "x".
Read<Number> read_number(std::string_view text, std::size_t& pos, bool positive) {
    return NumberScan(text, pos).integer(positive);
}

std::string describe_number(const Number& number) {
    // Room enough for any 64-bit integer, which takes at most 20 characters with its sign.
    // to_chars adds no terminator, so the text ends at the pointer it returns.
    char buffer[32];
    switch (number.kind) {
        case Number::Kind::unsigned_integer: {
            auto end = std::to_chars(buffer, buffer + sizeof buffer, number.unsigned_value).ptr;
            return "integer `" + std::string(buffer, end) + "`";
        }
        case Number::Kind::signed_integer: {
            auto end = std::to_chars(buffer, buffer + sizeof buffer, number.signed_value).ptr;
            return "integer `" + std::string(buffer, end) + "`";
        }
        case Number::Kind::floating:
            break;
    }
    return "floating point `" + shortest_float_text(number.float_value) + "`";
}

std::string shortest_float_text(double value) {
    std::string out;
    // The sign bit is tested rather than value < 0 so that negative zero comes out as "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0.0) return out + "0.0";
    if (!std::isfinite(value)) return out + (std::isnan(value) ? "NaN" : "inf");

    // The shortest digits that read back as the same double, then laid out by magnitude.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') digits += c;
    }
    int sci_exp = 0;
    const std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars accepts a minus but not a plus, so a plus is stepped over.
    const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
    std::from_chars(exp_begin, exp_text.data() + exp_text.size(), sci_exp);

    const int length = static_cast<int>(digits.size());
    // For 1500 the digits are "15" and the exponent 3, so kk is 4 and k is 2: two zeros are
    // appended, giving "1500.0".
    const int kk = sci_exp + 1;  // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;   // value = digits * 10^k
    // Whole numbers of up to 16 digits are written out: 1e15 ends in ".0", while 1e16 has kk 17
    // and takes the exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and kk 2.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small values down to 1e-5: 0.00012 has digits "12" and kk -3, so three zeros go in
        // front.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // Everything larger or smaller. A single digit gets no point, and a positive exponent no
        // plus: "1e16", "1.5e-7".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace tarnwick::json
