/*
 * Turns a line's state into the text shown for it. render_line walks the template once from left
 * to right, copies plain text and hands each placeholder to the function that draws it, while
 * byte_figures builds its figures apart from any template. The functions keep no state and take
 * times as arguments, so the same input gives the same text.
 */
#include "download/line_render.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

namespace tarnwick {

namespace {

// A bar drawn from a template without a width.
constexpr std::size_t default_bar_width = 20;
// A tab would put the rest of the line wherever the terminal's tab stops are.
constexpr std::string_view tab_as_spaces = "        ";

struct Placeholder {
    // A view into the template text, which must outlive it.
    std::string_view key;
    std::size_t width = 0;  // 0: none given
};

// "{key}", "{key:width}" or "{key:width.style}"; styles are not drawn.
Placeholder parse_placeholder(std::string_view inside) {
    Placeholder out;
    const auto colon = inside.find(':');
    out.key = inside.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view rest = inside.substr(colon + 1);
        std::size_t width = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), width);
        // Reading stops at the first character that is no digit, so "2.cyan/blue" gives 2. A width
        // that is missing or does not fit leaves 0, which render_line replaces with the default.
        if (ec == std::errc{} && end != rest.data()) out.width = width;
    }
    return out;
}

// Splits the bar characters into whole UTF-8 characters.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // The first byte is taken whatever it is, so that even malformed text gets shorter on each
        // turn and the loop ends. Bytes of the form 10xxxxxx then join it.
        std::size_t n = 1;
        while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

// Holds for 0 to 99 only; the callers' remainders and the clamp of negative times keep to that.
void append_two_digits(std::string& out, long long value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

std::string without_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t') {
            out += tab_as_spaces;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string elapsed_precise(std::chrono::seconds elapsed) {
    const long long total = std::max<long long>(elapsed.count(), 0);
    const long long days = total / 86400;
    std::string out;
    if (days > 0) out += std::to_string(days) + "d ";
    // 93600 s is 26 hours: one day went into the prefix above, and 26 % 24 leaves "02".
    append_two_digits(out, total / 3600 % 24);
    out += ':';
    append_two_digits(out, total / 60 % 60);
    out += ':';
    append_two_digits(out, total % 60);
    return out;
}

std::string render_bar(std::string_view bar_chars, std::size_t width, std::uint64_t position,
                       std::uint64_t length) {
    const auto chars = characters(bar_chars);
    if (chars.empty()) return std::string(width, ' ');
    const std::string_view filled_char = chars.front();
    const std::string_view empty_char = chars.back();
    // A length of 0 counts as complete, which also avoids dividing by zero. A position past the
    // length is held at a full bar.
    const double fraction =
        length == 0 ? 1.0
                    : std::min(static_cast<double>(position) / static_cast<double>(length), 1.0);
    const double cells = fraction * static_cast<double>(width);
    const auto filled = std::min(static_cast<std::size_t>(cells), width);
    // A head needs progress, a cell that is not filled yet and a character between the first and
    // the last.
    const bool head = fraction > 0 && filled < width && chars.size() > 2;

    std::string out;
    for (std::size_t i = 0; i < filled; ++i) out += filled_char;
    if (head) {
        // The more of the head cell is done, the nearer its character is to the filled one.
        const std::size_t heads = chars.size() - 2;
        // With "█▓▒░", width 2 and 7 of 20, cells is 0.7 and none is filled. Two heads make step
        // 1, so the index is 1 + (2 - 1 - 1) = 1, which is "▓".
        const auto step = static_cast<std::size_t>((cells - static_cast<double>(filled)) *
                                                   static_cast<double>(heads));
        out += chars[1 + (heads - 1 - std::min(step, heads - 1))];
    }
    for (std::size_t i = filled + (head ? 1 : 0); i < width; ++i) out += empty_char;
    return out;
}

std::string time_left(std::chrono::seconds left) {
    const long long seconds = std::max<long long>(left.count(), 0);
    if (seconds < 60) return std::to_string(seconds) + " s left";
    // Half a minute rounds up: 89 s gives 1 and 90 s gives 2. From 3570 s on this makes 60, which
    // the hour branch below words as "1 h".
    const long long minutes = (seconds + 30) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min left";
    std::string out = std::to_string(minutes / 60) + " h";
    if (minutes % 60 != 0) out += " " + std::to_string(minutes % 60) + " min";
    return out + " left";
}

std::string byte_figures(const ByteCount& count) {
    constexpr std::string_view separator = " · ";
    std::string out = byte_size(count.done);
    if (count.total) out += " of " + byte_size(*count.total);
    if (!count.bytes_per_second) return out;
    out += separator;
    out += byte_size(*count.bytes_per_second) + "/s";
    // A rate of 0 would divide by zero, and a count past its total would wrap around in the
    // subtraction.
    if (count.total && *count.bytes_per_second > 0 && count.done < *count.total) {
        const std::uint64_t rest = *count.total - count.done;
        // Rounded up: a transfer with bytes still to come never says 0 s.
        const std::uint64_t rate = *count.bytes_per_second;
        // Adding the remainder's second afterwards avoids the overflow that adding rate - 1 to
        // rest could cause.
        const std::uint64_t seconds = rest / rate + (rest % rate != 0 ? 1 : 0);
        out += separator;
        // The cap keeps the value well within the signed type, also when time_left adds its 30 for
        // rounding.
        out += time_left(std::chrono::seconds(
            static_cast<long long>(std::min<std::uint64_t>(seconds, 1ULL << 40))));
    }
    return out;
}

std::string render_line(const LineStyle& style, const LineView& line) {
    std::string out;
    std::string_view rest = style.template_text;
    while (!rest.empty()) {
        const auto open = rest.find('{');
        // Without an opening brace, or with one that is never closed, close is npos and the rest
        // is copied unchanged.
        const auto close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) {
            out += rest;
            break;
        }
        out += rest.substr(0, open);
        const Placeholder placeholder = parse_placeholder(rest.substr(open + 1, close - open - 1));
        if (placeholder.key == "elapsed_precise") {
            out += elapsed_precise(line.elapsed);
        } else if (placeholder.key == "bar") {
            out += render_bar(style.bar_chars,
                              placeholder.width ? placeholder.width : default_bar_width,
                              line.position, line.length);
        } else if (placeholder.key == "msg") {
            out += without_tabs(line.text);
        }
        rest.remove_prefix(close + 1);
    }
    return out;
}

}  // namespace tarnwick
