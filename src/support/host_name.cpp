/*
 * Turns the host text of a URL into the one spelling to connect to, or into a cause for refusing
 * it. Escapes are decoded first, so that the character checks and the lower-casing see the bytes
 * they stand for. The result is then split at its dots and its last label decides the path: a
 * number sends the whole host through the IPv4 arithmetic, which gives four decimal bytes or a
 * refusal, and anything else stays a name.
 */
#include "support/host_name.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

namespace {

// Gives -1 for anything but a hexadecimal digit; ipv4_number uses it for the smaller radixes too
// and checks the digit against the radix itself.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so "a%2" keeps its "%". The output is not scanned
        // again: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

namespace {

// One part of an IPv4 address: decimal, hexadecimal after "0x", octal after a leading 0.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        // A bare "0x" leaves no digits here, and the loop then gives 0.
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        // Returning here keeps the next multiplication within 64 bits; 2^32 exceeds every limit in
        // dotted_ipv4, so the address is refused there.
        if (value > 0xFFFFFFFFu) return std::uint64_t{1} << 32;  // too large, whatever follows
    }
    return value;
}

// The labels are views into `host`, which must outlive them. Even an empty host gives one (empty)
// label, so the callers may use back().
std::vector<std::string_view> labels_of(std::string_view host) {
    std::vector<std::string_view> labels;
    for (std::size_t from = 0;;) {
        const std::size_t dot = host.find('.', from);
        labels.push_back(host.substr(from, dot == std::string_view::npos ? dot : dot - from));
        if (dot == std::string_view::npos) return labels;
        from = dot + 1;
    }
}

// Whether the host's last label (a trailing dot aside) is a number: the host is then meant
// as an IPv4 address, and no name.
bool ends_in_number(std::vector<std::string_view> labels) {
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    const std::string_view last = labels.back();
    // Digits alone suffice: "09" is no valid octal number, yet counts here and so ends as a bad
    // address, not as a name.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           ipv4_number(last).has_value();
}

std::optional<std::string> dotted_ipv4(std::vector<std::string_view> labels) {
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    if (labels.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto label : labels) {
        const auto number = ipv4_number(label);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    // Every part but the last is a byte; the last fills the bytes that are left.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // Of n parts, the last spans 5 - n bytes: in "127.1" it must be below 2^24, and the sum 127 *
    // 2^24 + 1 is 127.0.0.1.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

std::expected<std::string, std::string> checked_host_name(std::string_view host) {
    std::string decoded = percent_decode(host);
    constexpr std::string_view refused = " \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()";
    for (char& c : decoded) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and pass for
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || refused.find(c) != std::string_view::npos) {
            return std::unexpected(std::string{"bad hostname"});
        }
        if (byte >= 0x80) {
            return std::unexpected(std::string{
                "bad hostname: an international name must be given in its ASCII (xn--) form"});
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // An empty host is returned as a success, not as an error.
    if (decoded.empty()) return decoded;
    const auto labels = labels_of(decoded);
    if (ends_in_number(labels)) {
        auto address = dotted_ipv4(labels);
        if (!address) return std::unexpected(std::string{"bad IPv4 address"});
        return std::move(*address);
    }
    // The labels view `decoded`, so it is shortened only after their last use. A lone "." stays.
    if (decoded.size() > 1 && decoded.back() == '.') decoded.pop_back();
    return decoded;
}

}  // namespace tarnwick
