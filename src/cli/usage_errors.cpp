/*
 * Builds the text of command-line errors. An empty tip or usage line leaves its part out, so the
 * tip lookup's result can be passed on as it is.
 */
#include "cli/usage_errors.hpp"

#include "cli/jaro.hpp"
#include "text/utf8.hpp"

namespace tarnwick {

std::string similar_option_tip(std::string_view typed,
                               std::span<const std::string_view> long_names) {
    const auto typed_points = utf8_code_points(typed).value_or(std::u32string{});
    const std::string_view* best = nullptr;
    double best_score = 0.7;
    for (const auto& long_name : long_names) {
        // Widens each byte to one code point, which is right only while the long names are ASCII.
        const std::u32string name(long_name.begin(), long_name.end());
        const double score = jaro_similarity(typed_points, name);
        // The strict test keeps out a score of exactly 0.7, which the second test alone would let
        // through at first.
        if (score > 0.7 && score >= best_score) {
            best = &long_name;
            best_score = score;
        }
    }
    if (best == nullptr) return {};
    return "a similar argument exists: '--" + std::string{*best} + "'";
}

std::string usage_error_text(std::string_view message, std::string_view tip,
                             std::string_view usage) {
    std::string text = "error: " + std::string{message} + "\n";
    if (!tip.empty()) text += "\n  tip: " + std::string{tip} + "\n";
    if (!usage.empty()) text += "\n" + std::string{usage};
    text += "\nFor more information, try '--help'.\n";
    return text;
}

}  // namespace tarnwick
