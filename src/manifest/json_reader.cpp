/*
 * Moves one cursor, pos_, through a JSON text and either yields the value asked for or a ReadError
 * holding the offset where reading stopped. A caller peeks at the next byte, takes it where the
 * method expects that, and then calls the method for that kind of value; the string methods start
 * just after the opening quote. The read methods build a result, while the skip methods only check
 * the grammar and store no content. A failure leaves the cursor wherever reading stopped, so a
 * failed read is not a point to resume from. Errors hold a bare offset, and describe turns it into
 * a line and column against the same text.
 */
#include "manifest/json_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "manifest/json_number.hpp"
#include "text/quoted_text.hpp"
#include "text/utf8.hpp"

namespace tarnwick::json {
namespace {

// Byte classes: JSON whitespace, and the bytes that end a run of plain string content.
constexpr std::array<bool, 256> make_whitespace() {
    // The empty braces set all 256 entries to false, so only the bytes named below count as
    // whitespace.
    std::array<bool, 256> t{};
    t[' '] = t['\t'] = t['\n'] = t['\r'] = true;
    return t;
}
// Stops at the closing quote, at a backslash and at the control bytes 0x00 to 0x1F. Bytes from
// 0x80 up do not stop a run, so raw UTF-8 passes through the scanning loops and has to be checked
// separately.
constexpr std::array<bool, 256> make_string_stop() {
    std::array<bool, 256> t{};
    for (int i = 0; i < 0x20; ++i) t[static_cast<std::size_t>(i)] = true;
    t['"'] = t['\\'] = true;
    return t;
}
// Lookups must cast the byte to unsigned char first: where char is signed, a byte such as 0xC3 is
// negative and would index far outside the table.
constexpr auto kWhitespace = make_whitespace();
constexpr auto kStringStop = make_string_stop();

const std::string kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit, which lets read_hex_escape note the fault and still go
// through all four bytes.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string describe(const ReadError& error, std::string_view text) {
    const std::string_view before = text.substr(0, std::min(error.offset, text.size()));
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t column = before.size() - line_start;
    return error.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The result is 0 to 255 for a byte, because peek goes through unsigned char, so a raw 0xFF is
// never mistaken for the -1 that marks the end.
int Reader::peek_past_whitespace() {
    while (pos_ < text_.size() && kWhitespace[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    return peek();
}

ReadError Reader::error_at_peek(std::string message) const {
    // Counts the peeked byte as if it had been taken, without moving the cursor. At the end of the
    // text there is no such byte, so the offset is held at the text's size.
    return {std::move(message), std::min(pos_ + 1, text_.size())};
}

Read<void> Reader::read_string(std::string& out) {
    // Only earlier content is dropped here; after a failure `out` may hold the part of the string
    // read so far.
    out.clear();
    return append_string(out);
}

// Tries a scan that copies nothing and falls back to append_string. For content "ab" starting at
// offset 7, the closing quote is at 9, the cursor ends at 10 and the span is offset 7, size 2.
// Resolved strings are added to the end of `escaped`, and spans are offsets rather than pointers,
// so earlier spans stay right when that buffer grows.
Read<Reader::Span> Reader::read_string_span(std::string& escaped) {
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    unsigned char seen = 0;
    while (pos_ < n && !kStringStop[static_cast<unsigned char>(text_[pos_])]) {
        seen |= static_cast<unsigned char>(text_[pos_]);
        ++pos_;
    }
    // Pure ASCII content skips the UTF-8 check, since no byte in it has the high bit set.
    if (pos_ < n && text_[pos_] == '"' &&
        ((seen & 0x80) == 0 || is_valid_utf8(text_.substr(start, pos_ - start)))) {
        ++pos_;
        return Span{start, pos_ - 1 - start, false};
    }
    // An escape, the end of the text, a control character or bad UTF-8: read again the
    // ordinary way, which resolves escapes and places every refusal.
    pos_ = start;
    const std::size_t begin = escaped.size();
    if (auto read = append_string(escaped); !read) return std::unexpected(read.error());
    return Span{begin, escaped.size() - begin, true};
}

Read<void> Reader::append_string(std::string& out) {
    // Marks where this string begins in `out`, so the UTF-8 check at the end leaves out whatever
    // the caller had there before.
    const std::size_t begin = out.size();
    const std::size_t n = text_.size();
    std::size_t start = pos_;
    unsigned char seen = 0;  // OR of the raw bytes: any above 0x7F needs a UTF-8 check
    for (;;) {
        while (pos_ < n && !kStringStop[static_cast<unsigned char>(text_[pos_])]) {
            seen |= static_cast<unsigned char>(text_[pos_]);
            ++pos_;
        }
        if (pos_ == n) return std::unexpected(error_here("EOF while parsing a string"));
        const char c = text_[pos_];
        if (c == '"') {
            // Plain content is copied in whole runs, from `start` up to the byte that stopped the
            // scan, not byte by byte.
            out.append(text_.data() + start, pos_ - start);
            ++pos_;
            break;
        }
        if (c == '\\') {
            // The run before the backslash must go out before the escape's own result to keep the
            // order. `start` then moves past the escape, so its raw characters are not copied: a,
            // \n, b gives "a", a newline, then "b".
            out.append(text_.data() + start, pos_ - start);
            ++pos_;
            if (auto escaped = read_escape(out); !escaped) return escaped;
            start = pos_;
            continue;
        }
        // Takes the control byte first so that the error is reported at that byte and not at the
        // one before it.
        ++pos_;
        return std::unexpected(error_here(kControlCharacter));
    }
    // The check runs on the joined result once the closing quote is taken, so this refusal is
    // reported at the quote, not at the bad byte. A multi-byte character split by an escape is
    // refused too, because the escape's output lands in the middle of it.
    if ((seen & 0x80) != 0 && !is_valid_utf8(std::string_view{out}.substr(begin))) {
        return std::unexpected(error_here("invalid unicode code point"));
    }
    return {};
}

// Does not look at the UTF-8 of raw bytes, so a string that read_string refuses for bad encoding
// can pass here.
Read<void> Reader::skip_string() {
    const std::size_t n = text_.size();
    for (;;) {
        while (pos_ < n && !kStringStop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        if (pos_ == n) return std::unexpected(error_here("EOF while parsing a string"));
        // The stopping byte is taken before it is examined, which puts a control character error
        // at that byte.
        const char c = text_[pos_++];
        if (c == '"') return {};
        if (c != '\\') return std::unexpected(error_here(kControlCharacter));
        if (auto escaped = skip_escape(); !escaped) return escaped;
    }
}

Read<unsigned> Reader::read_hex_escape() {
    // All four digits are taken before they are checked, so a bad digit is reported
    // after the fourth.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return std::unexpected(error_here("EOF while parsing a string"));
    }
    unsigned value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const int digit =
            hex_value(static_cast<unsigned char>(text_[pos_ + static_cast<std::size_t>(i)]));
        valid = valid && digit >= 0;
        // Builds the value from the left: 00e9 goes 0, 0, 14, then 14 * 16 + 9 = 233, which is
        // 0xE9. A bad digit counts as 0 just to keep the loop going, as the value is then thrown
        // away.
        value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
    }
    pos_ += 4;
    if (!valid) return std::unexpected(error_here("invalid escape"));
    return value;
}

// Expects the backslash already taken. `out` is added to only once the escape has been accepted,
// so a refused escape leaves it unchanged.
Read<void> Reader::read_escape(std::string& out) {
    if (pos_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    switch (text_[pos_++]) {
        case '"':
            out += '"';
            return {};
        case '\\':
            out += '\\';
            return {};
        case '/':
            out += '/';
            return {};
        case 'b':
            out += '\b';
            return {};
        case 'f':
            out += '\f';
            return {};
        case 'n':
            out += '\n';
            return {};
        case 'r':
            out += '\r';
            return {};
        case 't':
            out += '\t';
            return {};
        case 'u':
            break;
        default:
            return std::unexpected(error_here("invalid escape"));
    }
    const auto first = read_hex_escape();
    if (!first) return std::unexpected(first.error());
    // A trailing surrogate in first place has no leading one to pair with and stands for no
    // character.
    if (*first >= 0xDC00 && *first <= 0xDFFF) {
        return std::unexpected(error_here("invalid unicode code point"));
    }
    // Outside the surrogate range the four digits are the code point itself.
    if (*first < 0xD800 || *first > 0xDBFF) {
        append_utf8(out, *first);
        return {};
    }
    // A leading surrogate must be followed at once by a "\u" escape of a trailing one.
    for (const char expected : {'\\', 'u'}) {
        if (pos_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        if (text_[pos_++] != expected) {
            return std::unexpected(error_here("unexpected end of hex escape"));
        }
    }
    const auto second = read_hex_escape();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
    }
    append_utf8(out, 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00));
    return {};
}

Read<void> Reader::skip_escape() {
    // A skipped string is only checked against the grammar: any four hex digits will do.
    if (pos_ == text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    switch (text_[pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return {};
        case 'u': {
            const auto value = read_hex_escape();
            if (!value) return std::unexpected(value.error());
            return {};
        }
        default:
            return std::unexpected(error_here("invalid escape"));
    }
}

// Expects the first letter already taken and `rest` to hold the others. It stops at the first
// mismatch and does not look beyond the word: for "nullx" it succeeds and leaves the x for the
// caller.
Read<void> Reader::read_literal_rest(std::string_view rest) {
    for (const char expected : rest) {
        if (pos_ == text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
        if (text_[pos_++] != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

Read<void> Reader::skip_number() {
    // The first byte is taken even when it is no digit (after a lone '-'), so it is
    // reported where it stands; at the end of the text nothing is taken.
    const int first = peek();
    if (first >= 0) ++pos_;
    // A leading zero must stand alone before any fraction or exponent, so 0 and 0.5 pass while 01
    // is refused at the 1.
    if (first == '0') {
        const int next = peek();
        if (next >= '0' && next <= '9') return std::unexpected(error_at_peek("invalid number"));
    } else if (first >= '1' && first <= '9') {
        while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
        return std::unexpected(error_here("invalid number"));
    }
    const int c = peek();
    if (c == '.') return skip_fraction();
    if (c == 'e' || c == 'E') return skip_exponent();
    return {};
}

Read<void> Reader::skip_fraction() {
    ++pos_;  // '.'
    bool any_digit = false;
    while (peek() >= '0' && peek() <= '9') {
        ++pos_;
        any_digit = true;
    }
    // At least one digit must follow the point: "1." and "1.e5" are both refused, at the byte
    // after the point or at the end of the text.
    if (!any_digit) return std::unexpected(error_at_peek("invalid number"));
    const int c = peek();
    if (c == 'e' || c == 'E') return skip_exponent();
    return {};
}

Read<void> Reader::skip_exponent() {
    ++pos_;  // 'e' or 'E'
    if (peek() == '+' || peek() == '-') ++pos_;
    const int first = peek();
    // Takes the byte after the optional sign even if it is no digit, so that "1e+x" is reported at
    // the x. At the end of the text nothing is taken and the error stays at the end.
    if (first >= 0) ++pos_;
    if (first < '0' || first > '9') return std::unexpected(error_here("invalid number"));
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return {};
}

// Each turn of the outer loop takes one scalar or enters one bracket, then closes brackets or
// takes a comma, then, inside an object, takes the next key and colon. The next turn therefore
// starts where a value must stand. For {"a":[1,2]} the turns begin at {, [, 1 and 2, and the last
// one closes both brackets and returns.
Read<void> Reader::skip_value() {
    // open_brackets_ holds the brackets around `enclosing`, the innermost open one (0
    // when the value being skipped is not inside a bracket of its own).
    open_brackets_.clear();
    char enclosing = 0;
    for (;;) {
        const int c = peek_past_whitespace();
        // Stays 0 for a scalar; otherwise it is the bracket just opened.
        char frame = 0;
        // Starts out as success, so the check after the switch lets an opening bracket through.
        Read<void> scalar;
        switch (c) {
            case -1:
                return std::unexpected(error_at_peek("EOF while parsing a value"));
            case 'n':
                eat();
                scalar = read_literal_rest("ull");
                break;
            case 't':
                eat();
                scalar = read_literal_rest("rue");
                break;
            case 'f':
                eat();
                scalar = read_literal_rest("alse");
                break;
            case '-':
                eat();
                scalar = skip_number();
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                scalar = skip_number();
                break;
            case '"':
                eat();
                scalar = skip_string();
                break;
            case '[':
            case '{':
                // Saves the surrounding bracket so that it can be taken up again when the new one
                // closes.
                if (enclosing != 0) open_brackets_.push_back(enclosing);
                enclosing = 0;
                eat();
                frame = static_cast<char>(c);
                break;
            default:
                return std::unexpected(error_at_peek("expected value"));
        }
        if (!scalar) return scalar;

        // After a value (or just inside a new bracket): close brackets, or take a comma.
        bool accept_comma;
        if (frame != 0) {
            // A comma straight after an opening bracket is not taken. It is left for the next step
            // to refuse: "[,]" fails with "expected value", and "{,}" because a key must be a
            // string.
            accept_comma = false;
        } else if (enclosing != 0) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!open_brackets_.empty()) {
            frame = open_brackets_.back();
            open_brackets_.pop_back();
            accept_comma = true;
        } else {
            return {};
        }
        for (;;) {
            const int d = peek_past_whitespace();
            if (d == ',' && accept_comma) {
                // Leaving the loop here means a closing bracket is not accepted right after a
                // comma: "[1,]" fails on the next turn with "expected value" at the bracket.
                eat();
                break;
            }
            // The closing bracket must match the innermost open one, so "[1}" is refused.
            const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
            if (!closes) {
                if (d < 0) {
                    return std::unexpected(error_at_peek(
                        frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
                }
                if (accept_comma) {
                    return std::unexpected(error_at_peek(frame == '[' ? "expected `,` or `]`"
                                                                      : "expected `,` or `}`"));
                }
                break;  // the first element of a new bracket
            }
            eat();
            // With no outer bracket saved, the one just closed began the value and the skip is
            // complete. Bytes after it are left unread.
            if (open_brackets_.empty()) return {};
            frame = open_brackets_.back();
            open_brackets_.pop_back();
            // The bracket just closed was itself an element of the outer one, so a comma may
            // follow it.
            accept_comma = true;
        }

        // Reached before the first member and after each comma in an object, and leaves the cursor
        // just past the colon.
        if (frame == '{') {
            int d = peek_past_whitespace();
            if (d < 0) return std::unexpected(error_at_peek("EOF while parsing an object"));
            if (d != '"') return std::unexpected(error_at_peek("key must be a string"));
            eat();
            if (auto key = skip_string(); !key) return key;
            d = peek_past_whitespace();
            if (d < 0) return std::unexpected(error_at_peek("EOF while parsing an object"));
            if (d != ':') return std::unexpected(error_at_peek("expected `:`"));
            eat();
        }
        if (enclosing != 0) open_brackets_.push_back(enclosing);
        enclosing = frame;
    }
}

Read<std::uint64_t> Reader::read_unsigned(std::string_view expected) {
    // A plain integer of up to 19 digits cannot overflow and is taken here, as every entry of
    // a published manifest has one; anything else goes the full way, kept out of line so that
    // this stays small.
    const char* const first = text_.data() + pos_;
    const char* const text_end = text_.data() + text_.size();
    // The largest 19-digit number, 9999999999999999999, is below 2^64 - 1 = 18446744073709551615,
    // so the loop needs no overflow check.
    const char* const end = first + std::min<std::ptrdiff_t>(text_end - first, 19);
    const char* at = first;
    std::uint64_t value = 0;
    for (; at != end && is_digit(*at); ++at) value = value * 10 + static_cast<unsigned>(*at - '0');
    // A space stands in for the byte after the end, so a number that finishes the text passes the
    // tests below.
    const char next = at != text_end ? *at : ' ';
    // Accepts "42," and "0", but not an empty run, a leading zero as in "007", a twentieth digit,
    // or a fraction or exponent. pos_ has not moved at this point, so the full way starts again
    // from the first byte.
    if (at != first && (*first != '0' || at == first + 1) && !is_digit(next) && next != '.' &&
        next != 'e' && next != 'E') {
        pos_ += static_cast<std::size_t>(at - first);
        return value;
    }
    return read_unsigned_in_full(expected);
}

Read<std::uint64_t> Reader::read_unsigned_in_full(std::string_view expected) {
    const int c = peek();
    const bool positive = c != '-';
    // Anything that starts no number is handed on before a byte is taken, as invalid_type has to
    // see its first byte.
    if (positive && (c < '0' || c > '9')) return std::unexpected(invalid_type(expected));
    if (!positive) eat();
    const auto number = read_number(text_, pos_, positive);
    if (!number) return std::unexpected(number.error());
    // Twenty-digit values that still fit, such as 18446744073709551615, succeed here.
    if (number->kind == Number::Kind::unsigned_integer) return number->unsigned_value;
    // The number has been taken in full by now, so the error is placed at its last byte.
    std::string message =
        number->kind == Number::Kind::signed_integer ? "invalid value: " : "invalid type: ";
    message += describe_number(*number);
    message += ", expected ";
    message += expected;
    return std::unexpected(error_here(std::move(message)));
}

// Takes the scalar it names, so the cursor has moved when this returns. If that scalar is
// malformed, its own error is returned instead of the type mismatch.
ReadError Reader::invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case 'n':
        case 't':
        case 'f': {
            // Kept before the byte is taken, since both the rest of the word and the wording of
            // the message depend on it.
            const char first = text_[pos_];
            eat();
            const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
            if (auto literal = read_literal_rest(rest); !literal) return literal.error();
            found = first == 'n' ? "null" : first == 't' ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            const bool positive = peek() != '-';
            if (!positive) eat();
            const auto number = read_number(text_, pos_, positive);
            if (!number) return number.error();
            found = describe_number(*number);
            break;
        }
        case '"': {
            eat();
            std::string value;
            if (auto read = read_string(value); !read) return read.error();
            found = "string " + quote_text(value);
            break;
        }
        // The bracket is only peeked at and not taken, so the offset in the error is that of the
        // bytes before it.
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        // Covers the end of the text as well as a byte that can begin no value.
        default:
            return error_at_peek("expected value");
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return error_here(std::move(message));
}

}  // namespace tarnwick::json
