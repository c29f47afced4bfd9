#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// "https://" + host + "/tarnwick/files/". The host is built in (TARNWICK_UPDATE_HOST at
// configure time); `host`, the setting of the same name, overrides it.
std::string base_url(const std::optional<std::string>& host);

// base_url + "manifest.json".
std::string manifest_url(std::string_view base_url);

// base_url + the path percent-encoded whole: letters, digits and "-._~" pass, every
// other byte (slashes included) becomes "%XX" in upper-case hexadecimal.
std::string file_url(std::string_view base_url, std::string_view path);

}  // namespace tarnwick
