/*
 * Parses a media type in one pass from left to right: a Cursor over the trimmed text hands out the
 * pieces between "/", ";" and "=", and the character tests decide whether a piece is acceptable. A
 * bad type or subtype ends the parse with no result, while a bad parameter is dropped and the loop
 * goes on at the next ";".
 */
#include "text/media_type.hpp"

#include <algorithm>
#include <cstddef>

namespace tarnwick {
namespace {

bool is_http_whitespace(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
}

// Tab, space to "~", and the bytes 0x80 to 0xFF.
bool is_quoted_string_char(char c) {
    // Where char is signed, 0x80 to 0xFF would be negative and fail the comparison with 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

bool is_token(std::string_view text) {
    // all_of is true for an empty range, so emptiness has to be refused separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_http_whitespace(text.back())) text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string lower{text};
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A read position in a borrowed text. peek and advance do not check bounds, so at_end must be
// false before either is called.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }
    void advance() { ++position_; }

    // Reads up to (not including) the first of `stops`, or to the end.
    std::string_view collect_until(std::string_view stops) {
        const std::size_t start = position_;
        while (!at_end() && stops.find(peek()) == std::string_view::npos) ++position_;
        return text_.substr(start, position_ - start);
    }

    void skip_whitespace() {
        while (!at_end() && is_http_whitespace(peek())) ++position_;
    }

    // At a '"': reads the quoted string and returns its value, backslash escapes resolved.
    // An unterminated string runs to the end; a final lone backslash stands for itself.
    std::string collect_quoted_value() {
        std::string value;
        advance();
        for (;;) {
            // Copies a whole run at a time and comes round again only after an escape: "Sh\"ift"
            // is built from Sh, the escaped quote and ift.
            value += collect_until("\"\\");
            if (at_end()) break;
            const char quote_or_backslash = peek();
            advance();
            if (quote_or_backslash == '\\') {
                if (at_end()) {
                    value += '\\';
                    break;
                }
                value += peek();
                advance();
            } else {
                break;
            }
        }
        return value;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

std::optional<MediaType> parse_media_type(std::string_view text) {
    while (!text.empty() && is_http_whitespace(text.front())) text.remove_prefix(1);
    text = trim_end(text);
    Cursor cursor{text};

    const std::string_view type = cursor.collect_until("/");
    // Reaching the end here means there was no "/". With "text/" the cursor still stands on the
    // slash, and the empty subtype is refused below.
    if (!is_token(type) || cursor.at_end()) return std::nullopt;
    cursor.advance();
    // Only the subtype is trimmed, so "text/html ;" passes while the space in "text /html" makes
    // the type fail is_token.
    const std::string_view subtype = trim_end(cursor.collect_until(";"));
    if (!is_token(subtype)) return std::nullopt;

    MediaType media_type{ascii_lower(type), ascii_lower(subtype), {}};
    // At the top of each round the cursor is on a ";" or at the end; every path that continues has
    // to keep this, since the first step skips one character unseen.
    while (!cursor.at_end()) {
        cursor.advance();  // the ";"
        cursor.skip_whitespace();
        const std::string name = ascii_lower(cursor.collect_until(";="));
        if (!cursor.at_end()) {
            if (cursor.peek() == ';') continue;
            cursor.advance();  // the "="
        }
        if (cursor.at_end()) break;
        std::string value;
        if (cursor.peek() == '"') {
            value = cursor.collect_quoted_value();
            // Whatever follows the closing quote is dropped up to the next ";", so x="1" tail
            // gives 1.
            cursor.collect_until(";");
        } else {
            value = std::string{trim_end(cursor.collect_until(";"))};
            // An empty plain value drops the parameter, but a quoted "" is kept as an empty value.
            if (value.empty()) continue;
        }
        const bool known =
            std::any_of(media_type.parameters.begin(), media_type.parameters.end(),
                        [&](const auto& parameter) { return parameter.first == name; });
        // The name is judged only after the value has been read, so the cursor is already at the
        // next ";" even when the parameter is dropped.
        if (is_token(name) && std::all_of(value.begin(), value.end(), is_quoted_string_char) &&
            !known) {
            media_type.parameters.emplace_back(name, std::move(value));
        }
    }
    return media_type;
}

}  // namespace tarnwick
