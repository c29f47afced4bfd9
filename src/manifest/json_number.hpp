#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/json_reader.hpp"

namespace tarnwick::json {

// A number read in full, as an error message describes it: without fraction or exponent
// it is an integer (unsigned, or signed when negative), otherwise, or when it does not
// fit 64 bits, a double.
struct Number {
    enum class Kind { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
};

// Reads the number whose first digit is text[pos] (a leading '-' already taken, shown by
// `positive` false) and moves pos past it. Fails with "invalid number", "EOF while parsing
// a value" or, for a magnitude beyond a double, "number out of range".
Read<Number> read_number(std::string_view text, std::size_t& pos, bool positive);

// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string describe_number(const Number& number);

// The shortest text that reads back as the same double, always with a fraction or an
// exponent: 1.5 -> "1.5", 1e3 -> "1000.0", 1e16 -> "1e16", 1.5e-7 -> "1.5e-7".
std::string shortest_float_text(double value);

}  // namespace tarnwick::json
