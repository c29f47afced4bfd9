/*
 * Explains in words why Windows would refuse or alter a name. The tests themselves come from
 * windows_names.hpp; here their results become text that reads on after the name.
 */
#include "bin/manifest/name_rules.hpp"

#include "support/windows_names.hpp"

namespace tarnwick {

namespace {

std::string describe_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
        constexpr char digits[] = "0123456789ABCDEF";
        // The high and low four bits pick one digit each: byte 0x1B gives U+001B.
        return std::string{"the control character U+00"} + digits[byte >> 4] + digits[byte & 15];
    }
    return std::string{"the character '"} + c + "'";
}

}  // namespace

std::optional<std::string> windows_name_problem(std::string_view name) {
    // The first problem found is the one reported, so "CON." is said to end in a dot, not to be a
    // device name.
    if (const auto c = forbidden_name_byte(name)) {
        return "holds " + describe_byte(*c) + ", which Windows does not allow in names";
    }
    if (const auto last = dropped_last_character(name)) {
        return std::string{"ends in "} + (*last == '.' ? "a dot" : "a space") +
               ", which Windows drops from names";
    }
    if (is_device_name(name)) return std::string{"is a device name reserved by Windows"};
    return std::nullopt;
}

}  // namespace tarnwick
