#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tarnwick {

// `n` bytes of a fixed pseudo-random sequence: the same data in every run of a test.
inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random{seed};
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

}  // namespace tarnwick
