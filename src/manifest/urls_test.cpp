#include "manifest/urls.hpp"

#include <gtest/gtest.h>


namespace tarnwick {
namespace {

TEST(Urls, ManifestUrlIsBasePlusName) {
    EXPECT_EQ(manifest_url("https://h/tarnwick/files/"), "https://h/tarnwick/files/manifest.json");
}

TEST(Urls, FileUrlPercentEncodesTheWholePath) {
    const std::string base = "https://h/tarnwick/files/";
    struct Case {
        const char* path;
        const char* encoded;
    } cases[] = {
        {"Tarnwick.exe", "Tarnwick.exe"},
        {"a b+c", "a%20b%2Bc"},
        {"data/maps/harbour.pak", "data%2Fmaps%2Fharbour.pak"},
        {"data\\x.pak", "data%5Cx.pak"},
        {"\xC3\xBC", "%C3%BC"},
        {"A-z.0_9~", "A-z.0_9~"},
        {"%?#&", "%25%3F%23%26"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_url(base, c.path), base + c.encoded) << c.path;
}

TEST(Urls, BaseUrlTakesTheHostFromTheSetting) {
    EXPECT_EQ(base_url("127.0.0.1:8443"), "https://127.0.0.1:8443/tarnwick/files/");
    EXPECT_EQ(base_url(std::nullopt),
              std::string{"https://"} + TARNWICK_UPDATE_HOST + "/tarnwick/files/");
}

}  // namespace
}  // namespace tarnwick
