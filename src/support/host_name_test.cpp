/*
 * Checks checked_host_name through tables of host texts, one for each outcome: accepted with its
 * normal spelling, refused as a hostname, or refused as an IPv4 address. The causes are compared
 * as whole strings, so a change of wording in the code fails here too. percent_decode is covered
 * only through the escapes in these hosts.
 */
#include "support/host_name.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(CheckedHostName, DecodesEscapesAndRefusesWhatNoHostNameHolds) {
    // Both clients connect to what this gives, so a host text means the same on every
    // platform.
    const std::pair<const char*, const char*> accepted[] = {
        {"updates.tarnwick.example", "updates.tarnwick.example"},
        {"localhost", "localhost"},
        {"LOCALHOST", "localhost"},
        {"localhost.", "localhost"},
        {"Updates.Example.", "updates.example"},
        {"a~b", "a~b"},
        {"a_b", "a_b"},
        {"_dmarc.example", "_dmarc.example"},
        {"a%41b", "aab"},
        {"a|b", "a|b"},
        {"xn--h-9fa.example", "xn--h-9fa.example"},
        {"a%25b", "a%b"},
        {"a%zzb", "a%zzb"},
        {"a%2", "a%2"},
        // Numbers are IPv4 addresses, in every form a browser takes.
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1.", "127.0.0.1"},
        {"127.1", "127.0.0.1"},
        {"127.0.1", "127.0.0.1"},
        {"2130706433", "127.0.0.1"},
        {"0x7f.1", "127.0.0.1"},
        {"0X7F.0.0.0X1", "127.0.0.1"},
        {"0177.0.0.01", "127.0.0.1"},
        {"0x7f000001", "127.0.0.1"},
        {"0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"4294967295", "255.255.255.255"},
        {"0x", "0.0.0.0"},
        {"1.example", "1.example"},
    };
    // ASSERT_TRUE ends the test at the first refused host, since reading the value of a failed
    // result would be undefined.
    for (const auto& [host, decoded] : accepted) {
        const auto checked = checked_host_name(host);
        ASSERT_TRUE(checked) << host;
        EXPECT_EQ(*checked, decoded);
    }
    // The escaped entries show that checking follows decoding: "%20", "%2F" and "%0A" are refused
    // like the blank, slash and line feed themselves.
    for (const char* host :
         {"local host", "local%20host", "a!b", "a$b", "a'b",  "a(b", "a)b",   "a*b",   "a+b",
          "a,b",        "a;b",          "a=b", "a&b", "a\"b", "a<b", "a>b",   "a{b",   "a^b",
          "a`b",        "a\\b",         "a@b", "a#b", "a?b",  "a/b", "a%2Fb", "a%0Ab", "a\tb"}) {
        const auto checked = checked_host_name(host);
        ASSERT_FALSE(checked) << host;
        EXPECT_EQ(checked.error(), "bad hostname") << host;
    }
    // The two bytes are one UTF-8 letter; the first of them, being above 0x7F, already brings the
    // refusal.
    EXPECT_EQ(checked_host_name("h\xc3\xa9.example").error(),
              "bad hostname: an international name must be given in its ASCII (xn--) form");
    for (const char* host : {"256.0.0.1", "1.2.3.4.5", "4294967296", "127.0.0.0x100", "1.2.3.08",
                             "example.0x", "example.123", "1..2", "09", "0xg.1"}) {
        const auto checked = checked_host_name(host);
        ASSERT_FALSE(checked) << host;
        EXPECT_EQ(checked.error(), "bad IPv4 address") << host;
    }
}

}  // namespace
}  // namespace tarnwick
