// Placeholder until the manifest reader lands.
#include "manifest/manifest.hpp"

namespace tarnwick {

std::expected<Manifest, std::string> parse_manifest(std::string_view) {
    return std::unexpected(std::string{"manifest reader not available yet"});
}

}  // namespace tarnwick
