/*
 * Checks the lookups from outside, through the two public functions. Error codes are tested twice:
 * a sample against exact wording, then the full list for the mere presence of a text. The
 * certificate tests pin down which reason wins when flags are combined.
 */
#include "platform/windows/winhttp_errors.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

namespace tarnwick {
namespace {

TEST(WinHttpErrorText, NamesWinHttpCodesAndNothingElse) {
    struct Case {
        unsigned long code;
        const char* text;
    };
    // The system header's constants are used here where the table has bare numbers, so a mistyped
    // number in one of these rows would show up. The last two rows lie just outside the table's
    // first and last codes, 12001 and 12190.
    const Case cases[] = {
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name could not be resolved"},
        {ERROR_WINHTTP_CANNOT_CONNECT, "The connection to the server could not be established"},
        {ERROR_WINHTTP_CONNECTION_ERROR, "The connection to the server was ended unexpectedly"},
        {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
        // Windows reports an untrusted authority as 12175, Wine as 12157: the same text.
        {ERROR_WINHTTP_SECURE_FAILURE, "The server's certificate is not trusted"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "The server's certificate is not trusted"},
        {ERROR_WINHTTP_REDIRECT_FAILED, "The redirect could not be followed"},
        {ERROR_WINHTTP_HTTP_PROTOCOL_MISMATCH,
         "The server does not speak the required HTTP version"},
        // Not WinHTTP's: the system's own table has them.
        {0, ""},
        {ERROR_ACCESS_DENIED, ""},
        {12000, ""},
        {12191, ""},
    };
    for (const auto& c : cases) {
        // The function returns a std::string, so this compares characters and not pointers. The
        // code is printed on failure because the loop hides which row was at fault.
        EXPECT_EQ(winhttp_error_text(c.code), c.text) << c.code;
    }
}

TEST(WinHttpErrorText, EveryCodeOfTheHeaderHasAText) {
    // The ul suffix gives the elements one common type, which a braced list in a range-based for
    // needs.
    for (unsigned long code :
         {12001ul, 12002ul, 12004ul, 12005ul, 12006ul, 12007ul, 12009ul, 12011ul, 12012ul,
          12015ul, 12017ul, 12018ul, 12019ul, 12029ul, 12030ul, 12032ul, 12037ul, 12038ul,
          12044ul, 12045ul, 12057ul, 12100ul, 12101ul, 12102ul, 12103ul, 12150ul, 12152ul,
          12153ul, 12154ul, 12155ul, 12156ul, 12157ul, 12166ul, 12167ul, 12169ul, 12170ul,
          12172ul, 12175ul, 12176ul, 12177ul, 12178ul, 12179ul, 12180ul, 12181ul, 12182ul,
          12183ul, 12184ul, 12185ul, 12186ul, 12187ul, 12188ul, 12190ul}) {
        const std::string text = winhttp_error_text(code);
        EXPECT_FALSE(text.empty()) << code;
        // The texts must end like the system's trimmed messages, without a full stop.
        EXPECT_FALSE(text.ends_with('.')) << code;
    }
}

TEST(CertificateProblemText, NamesTheMostTellingFlag) {
    EXPECT_EQ(certificate_problem_text(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA),
              "the certificate's authority is not trusted");
    // The authority flag is written second but expected to win, which shows that table order
    // decides.
    EXPECT_EQ(certificate_problem_text(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID |
                                       WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA),
              "the certificate's authority is not trusted");
    EXPECT_EQ(certificate_problem_text(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID),
              "the certificate does not match the host name");
    EXPECT_EQ(certificate_problem_text(0), "");
}

}  // namespace
}  // namespace tarnwick
