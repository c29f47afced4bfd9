#include "platform/windows/proxy_environment.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

HttpUrl url(const char* text) { return *parse_http_url(text); }

TEST(ChooseProxy, ReadsTheVariablesAsCurlDoes) {
    struct Case {
        ProxyEnvironment environment;
        const char* url;
        ProxyChoice::Kind kind;
        const char* server;
    };
    using Kind = ProxyChoice::Kind;
    const Case cases[] = {
        {{}, "https://h/x", Kind::system, ""},
        {{.https_proxy = "http://proxy:3128"}, "https://h/x", Kind::named, "proxy:3128"},
        // The https variable is for https URLs only; http_proxy for http ones.
        {{.https_proxy = "http://proxy:3128"}, "http://h/x", Kind::system, ""},
        {{.http_proxy = "proxy:8080"}, "http://h/x", Kind::named, "proxy:8080"},
        {{.http_proxy = "proxy:8080"}, "https://h/x", Kind::system, ""},
        // all_proxy is the fallback for either.
        {{.all_proxy = "http://any:1/"}, "https://h/x", Kind::named, "any:1"},
        {{.https_proxy = "one:1", .all_proxy = "two:2"}, "https://h/x", Kind::named, "one:1"},
        // Without a port a proxy listens on 1080.
        {{.https_proxy = "http://proxy"}, "https://h/x", Kind::named, "proxy:1080"},
        {{.https_proxy = "http://[::1]:3128"}, "https://h/x", Kind::named, "[::1]:3128"},
        // no_proxy exempts a host only where a proxy would be used.
        {{.https_proxy = "p:1", .no_proxy = "localhost"},
         "https://localhost:8443/x",
         Kind::direct,
         ""},
        {{.https_proxy = "p:1", .no_proxy = "other"}, "https://localhost/x", Kind::named, "p:1"},
        {{.no_proxy = "*"}, "https://h/x", Kind::system, ""},
    };
    for (const auto& c : cases) {
        auto choice = choose_proxy(c.environment, url(c.url));
        ASSERT_TRUE(choice) << c.url << ": " << choice.error();
        EXPECT_EQ(choice->kind, c.kind) << c.url << " " << c.server;
        EXPECT_EQ(choice->server, c.server) << c.url;
    }
}

TEST(ChooseProxy, TakesCredentialsAndRefusesOtherProxyKinds) {
    auto with_user =
        choose_proxy({.https_proxy = "http://us%40er:p%3Ass@proxy:3128"}, url("https://h/"));
    ASSERT_TRUE(with_user);
    EXPECT_EQ(with_user->server, "proxy:3128");
    EXPECT_EQ(with_user->username, "us@er");
    EXPECT_EQ(with_user->password, "p:ss");

    auto socks = choose_proxy({.https_proxy = "socks5://proxy:1080"}, url("https://h/"));
    ASSERT_FALSE(socks);
    EXPECT_EQ(socks.error(), "unsupported proxy scheme \"socks5\"");
    EXPECT_FALSE(choose_proxy({.https_proxy = "http://:3128"}, url("https://h/")));
}

TEST(NoProxyMatches, ExemptsNamesWithWhatIsBelowThemAndAddressesWithTheirNetworks) {
    struct Case {
        const char* list;
        const char* host;
        bool exempt;
    };
    const Case cases[] = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "cdn.Example.COM", true},
        {".example.com", "cdn.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil", false},
        {"a.test, b.test", "b.test", true},
        {"a.test,,b.test", "c.test", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"[::1]", "::1", true},
        {"0:0::1", "::1", true},
        // Networks cover the addresses inside them; an address is never a name's suffix.
        {"192.168.0.0/16", "192.168.7.9", true},
        {"192.168.0.0/16", "192.169.0.1", false},
        {"10.0.0.0/9", "10.127.255.255", true},
        {"10.0.0.0/9", "10.128.0.0", false},
        {"fd00::/8", "fd12::5", true},
        {"0.0.1", "10.0.0.1", false},
        {"192.168.0.0/40", "192.168.0.1", false},
        {"", "localhost", false},
        {"*.example", "a.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt) << c.list << " / " << c.host;
    }
}

}  // namespace
}  // namespace tarnwick
