#include "platform/windows/http_url.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ParseHttpUrl, TakesAbsoluteHttpUrlsApart) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        std::uint16_t port;
        const char* target;
    };
    const Case cases[] = {
        {"https://updates.example/tarnwick/files/manifest.json", "https", "updates.example", 443,
         "/tarnwick/files/manifest.json"},
        {"HTTP://localhost:8080", "http", "localhost", 8080, "/"},
        {"https://user:secret@host.example:8443/a%2Fb?x=1#part", "https", "host.example", 8443,
         "/a%2Fb?x=1"},
        {"http://[::1]:81/x", "http", "::1", 81, "/x"},
        {"https://host.example:/x", "https", "host.example", 443, "/x"},
        {"https://h/a/./b/../c/", "https", "h", 443, "/a/c/"},
        // Bytes above ASCII are sent percent-encoded.
        {"https://h/\xC3\xBC", "https", "h", 443, "/%C3%BC"},
    };
    for (const auto& c : cases) {
        auto url = parse_http_url(c.url);
        ASSERT_TRUE(url) << c.url << ": " << url.error().text;
        EXPECT_EQ(url->scheme, c.scheme) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->target, c.target) << c.url;
    }
}

TEST(ParseHttpUrl, RefusesWhatCannotBeRequested) {
    struct Case {
        const char* url;
        const char* cause;
    };
    const Case cases[] = {
        {"manifest.json", "relative URL without a base"},
        {"/tarnwick/files/manifest.json", "relative URL without a base"},
        {"ftp://host/x", "URL scheme is not allowed"},
        {"https://exa mple/x", "bad hostname"},
        {"https://local%20host:1/x", "bad hostname"},
        {"https://a!b/x", "bad hostname"},
        {"https://host/a\nb", "malformed input to a URL function"},
        {"https:///x", "empty host"},
        {"https://:443/x", "empty host"},
        {"https://host:99999/x", "port number was not a decimal number between 0 and 65535"},
        {"https://host:8x/x", "port number was not a decimal number between 0 and 65535"},
        {"https://ho<st/x", "bad hostname"},
        {"https://[::1/x", "bad IPv6 address"},
        {"https:host/x", "no host part in the URL"},
    };
    for (const auto& c : cases) {
        auto url = parse_http_url(c.url);
        ASSERT_FALSE(url) << c.url;
        EXPECT_EQ(url.error().text, c.cause) << c.url;
        // The one cause the client words differently is told by its kind.
        const bool scheme = std::string_view{c.url}.starts_with("ftp:");
        EXPECT_EQ(url.error().kind,
                  scheme ? UrlErrorKind::unsupported_scheme : UrlErrorKind::malformed)
            << c.url;
    }
}

TEST(HttpUrlText, DropsTheUsualPortOnly) {
    EXPECT_EQ(parse_http_url("https://h:443/x")->text(), "https://h/x");
    EXPECT_EQ(parse_http_url("https://h:80/x")->text(), "https://h:80/x");
    EXPECT_EQ(parse_http_url("http://[::1]:8080/x?y")->text(), "http://[::1]:8080/x?y");
    EXPECT_EQ(parse_http_url("https://h/x")->origin(), "https://h:443");
}

TEST(ResolveUrlReference, FollowsTheStandardsExamples) {
    // RFC 3986, 5.4, against its own base.
    const char* base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(resolve_url_reference(base, reference), expected) << reference;
    }
}

TEST(ResolveUrlReference, EncodesWhatCannotBeSent) {
    EXPECT_EQ(resolve_url_reference("https://h/tarnwick/files/a", "/new place/\xC3\xBC"),
              "https://h/new%20place/%C3%BC");
    EXPECT_EQ(resolve_url_reference("https://h/x", "https://other.example:8443/y"),
              "https://other.example:8443/y");
}

}  // namespace
}  // namespace tarnwick
