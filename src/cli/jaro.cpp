#include "cli/jaro.hpp"

#include <algorithm>
#include <vector>

namespace tarnwick {

double jaro_similarity(std::u32string_view a, std::u32string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;

    // Characters match when equal and no further apart than this window.
    const std::size_t window = std::max(a.size(), b.size()) / 2;
    const std::size_t reach = window == 0 ? 0 : window - 1;

    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t low = i > reach ? i - reach : 0;
        const std::size_t high = std::min(b.size(), i + reach + 1);
        for (std::size_t j = low; j < high; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;

    // Matched characters of a and b taken in order; every pair that differs is half a
    // transposition.
    std::size_t half_transpositions = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++half_transpositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double t = static_cast<double>(half_transpositions / 2);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
           3.0;
}

}  // namespace tarnwick
