// Placeholder until the decoder lands.
#include "manifest/text_decoding.hpp"

namespace tarnwick {

std::string charset_label(std::optional<std::string_view>) { return "utf-8"; }
std::string decode_text(std::string_view bytes, std::string_view) { return std::string{bytes}; }

}  // namespace tarnwick
