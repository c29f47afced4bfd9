#pragma once

#include <string_view>

namespace tarnwick {

// Jaro similarity of two texts compared code point by code point: 1 for equal texts
// (two empty texts included), 0 when either is empty or nothing matches.
double jaro_similarity(std::u32string_view a, std::u32string_view b);

}  // namespace tarnwick
