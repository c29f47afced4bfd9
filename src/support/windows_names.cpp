/*
 * Judges names by the rules of Windows without asking the system it runs on.
 * windows_storage_problem cuts a path into components, puts each through the device, forbidden
 * byte and last character checks in that order, and words the first problem found. fold_case
 * stands apart: it decodes a path, maps each code point to upper case and encodes it again, so
 * that two paths can be compared. No function keeps state between calls.
 */
#include "support/windows_names.hpp"

#include <array>

#include "text/utf8.hpp"

namespace tarnwick {

namespace {

// Whole names only; COM and LPT need a digit and are matched with the table below.
constexpr std::array<std::string_view, 6> device_names{"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};

// The digits Windows accepts after COM and LPT: 1 to 9, and the superscripts ¹ ² ³ (which
// the ANSI code pages map to 1, 2 and 3).
constexpr std::array<std::string_view, 12> port_digits{"1", "2", "3", "4",      "5",      "6",
                                                       "7", "8", "9", "\u00b9", "\u00b2", "\u00b3"};

// Leaves bytes beyond ASCII alone and does not depend on the locale, so UTF-8 sequences pass
// through unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// The simple upper-case mapping of the scripts a game's file names use in practice.
char32_t upper(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c < 0x80) return c;
    // U+00F7 is the division sign; 0x20 lower lies the multiplication sign, which is a different
    // character and not its capital.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    if (c == 0xFF) return 0x178;
    // Four code points have no partner next to them and must be caught before the parity rules:
    // U+0131 is odd and would turn into U+0130, U+0149 into U+0148.
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs of capital and small letter, with the two runs that start on an odd code point.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c == 0x17F ? U'S' : c;
        // In these runs the capital is odd: U+013A goes to U+0139. Elsewhere in the block it is
        // even: U+0101 goes to U+0100.
        const bool odd_run = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_run) return (c % 2 == 0) ? c - 1 : c;
        return (c % 2 == 1) ? c - 1 : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    // Final sigma shares its capital with the ordinary one, so both fold alike; 0x20 lower there
    // is no letter.
    if (c == 0x3C2) return 0x3A3;
    // The capitals of the accented vowels lie at uneven distances, hence the table and the
    // separate cases after it.
    if (c >= 0x3AC && c <= 0x3AF) {
        constexpr char32_t accented[] = {0x386, 0x388, 0x389, 0x38A};
        return accented[c - 0x3AC];
    }
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    // The second Cyrillic row lies 0x50 above its capitals: U+0451 goes to U+0401.
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c % 2 == 1) ? c - 1 : c;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
    return c;
}

}  // namespace

std::optional<char> forbidden_name_byte(std::string_view name) {
    // The cast matters where char is signed: bytes of UTF-8 sequences would be negative and pass
    // for control characters. A zero byte is returned as a value too, so callers must test the
    // optional and not the character.
    for (char c : name) {
        // The backslash separates names on Windows, and the updater splits paths on it.
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view{"<>:\"|?*\\"}.find(c) != std::string_view::npos) {
            return c;
        }
    }
    return std::nullopt;
}

std::optional<char> dropped_last_character(std::string_view name) {
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return name.back();
    return std::nullopt;
}

// Windows opens the device whatever follows the first dot, and ignores spaces before it:
// "con.txt" and "COM1 .log" are devices too.
bool is_device_name(std::string_view name) {
    // Without a dot, find gives npos and the whole name is the base. "PRN .log" gives "PRN ", then
    // "PRN".
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (auto device : device_names)
        if (equal_ignoring_ascii_case(base, device)) return true;
    // Three letters and at least one byte of digit; an empty base leaves here too.
    if (base.size() < 4) return false;
    const auto stem = base.substr(0, 3);
    if (!equal_ignoring_ascii_case(stem, "COM") && !equal_ignoring_ascii_case(stem, "LPT"))
        return false;
    // The whole rest must equal one entry, so "COM10" matches none. A superscript takes two bytes
    // in UTF-8, so comparing a single char would miss it.
    for (auto digit : port_digits)
        if (base.substr(3) == digit) return true;
    return false;
}

std::string fold_case(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    // Text that cannot be decoded folds to an empty string, so two such paths would compare equal;
    // hence the demand for valid UTF-8.
    for (char32_t c : utf8_code_points(path).value_or(std::u32string{})) append_utf8(out, upper(c));
    return out;
}

std::optional<std::string> windows_storage_problem(std::string_view manifest_path) {
    std::size_t start = 0;
    // `start` may equal the size after a trailing separator, which gives one last empty name; the
    // next start lies beyond the size and ends the loop.
    while (start <= manifest_path.size()) {
        std::size_t end = manifest_path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = manifest_path.size();
        const std::string_view name = manifest_path.substr(start, end - start);
        start = end + 1;
        // Leading, trailing and doubled separators give empty names. "." and ".." must be skipped
        // here, or the check for a final dot would report them.
        if (name.empty() || name == "." || name == "..") continue;
        const std::string shown = "\"" + std::string{name} + "\"";
        std::string reason;
        // The first match decides the wording: "CON." is reported as a device, not for its dot. A
        // backslash never reaches the byte check from here, since it has already split the path.
        if (is_device_name(name)) {
            reason = shown + " is the name of a device there";
        } else if (auto byte = forbidden_name_byte(name)) {
            const auto code = static_cast<unsigned char>(*byte);
            reason = shown + " holds " +
                     (code < 0x20 ? std::string{"a control character"}
                                  : "\"" + std::string(1, *byte) + "\"") +
                     ", which Windows does not allow in names";
        } else if (auto last = dropped_last_character(name)) {
            reason = shown + " ends in " + (*last == '.' ? "a dot" : "a space") +
                     ", which Windows drops from names";
        } else {
            continue;
        }
        return "cannot be stored on Windows: " + reason;
    }
    return std::nullopt;
}

}  // namespace tarnwick
