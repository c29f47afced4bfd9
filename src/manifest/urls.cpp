#include "manifest/urls.hpp"


namespace tarnwick {

std::string base_url(const std::optional<std::string>& host) {
    return "https://" + host.value_or(TARNWICK_UPDATE_HOST) + "/tarnwick/files/";
}

std::string manifest_url(std::string_view base_url) {
    return std::string{base_url} + "manifest.json";
}

std::string file_url(std::string_view base_url, std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url{base_url};
    url.reserve(url.size() + path.size() * 3);
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 0x0f]);
        }
    }
    return url;
}

}  // namespace tarnwick
