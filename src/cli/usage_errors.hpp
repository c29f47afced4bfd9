#pragma once

#include <span>
#include <string>
#include <string_view>

// The usage errors that both programs' command lines print alike.
namespace tarnwick {

// The tip for a mistyped long option: names the long name most like the one typed when one
// is alike enough to be a likely typo (on a tie the later name wins); empty when none is.
std::string similar_option_tip(std::string_view typed,
                               std::span<const std::string_view> long_names);

// A usage error as printed: the message, the tip when there is one, the usage line when one
// is given, and the pointer to --help.
std::string usage_error_text(std::string_view message, std::string_view tip,
                             std::string_view usage);

}  // namespace tarnwick
