/*
 * Checks the clean-up of libcurl messages against a table of raw texts and expected causes, and
 * the text made for one system error code.
 */
#include "platform/posix/curl_messages.hpp"
#include "support/os_error.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The rows take the steps singly and together: trimming, the full stop, elapsed times of one and
// five digits, the library's note and the first letter. "stopped after 5 seconds" has digits after
// the marker but not " ms" behind them, so it passes unchanged.
TEST(CleanCurlMessage, ReadsWellAfterAColon) {
    struct Case {
        const char* message;
        const char* cause;
    };
    const Case cases[] = {
        {"Could not resolve host: nonexistent.invalid\n",
         "could not resolve host: nonexistent.invalid"},
        {"Failed to connect to localhost port 1 after 0 ms: Couldn't connect to server",
         "failed to connect to localhost port 1: Couldn't connect to server"},
        {"Failed to connect to h port 8 after 12034 ms: Timeout was reached",
         "failed to connect to h port 8: Timeout was reached"},
        {"SSL certificate problem: unable to get local issuer certificate",
         "SSL certificate problem: unable to get local issuer certificate"},
        {"Protocol \"ftp\" not supported or disabled in libcurl", "protocol \"ftp\" not supported"},
        {"Empty reply from server.", "empty reply from server"},
        {"  transfer closed with 97 bytes remaining to read \r\n",
         "transfer closed with 97 bytes remaining to read"},
        // Only a count of milliseconds is dropped, not other text after "after".
        {"Closed after send", "closed after send"},
        {"stopped after 5 seconds", "stopped after 5 seconds"},
        {"", ""},
        {"X", "X"},
    };
    for (const auto& c : cases) {
        // The raw message is printed on failure to tell which row broke, as the rows share this
        // line.
        EXPECT_EQ(clean_curl_message(c.message), c.cause) << c.message;
    }
}

// 111 is ECONNREFUSED on Linux; other systems may number it differently.
TEST(OsErrorText, NamesTheSystemMessageAndCode) {
    EXPECT_EQ(os_error_text(111), "Connection refused (os error 111)");
}

}  // namespace
}  // namespace tarnwick
