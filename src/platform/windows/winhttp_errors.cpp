/*
 * Turns WinHTTP's numeric error codes and certificate flags into readable English. Two constant
 * tables hold the texts, and each public function walks its own table from the top and returns the
 * text of the first row that fits. An error code must equal its row's code, whereas a flag word
 * only has to share a bit with its row, so row order decides the result in the second table. A
 * value that fits no row gives an empty string, which callers must be ready for. Nothing is
 * changed at run time, so both functions can be called from several threads at once.
 */
#include "platform/windows/winhttp_errors.hpp"

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <utility>

namespace tarnwick {

namespace {

// A plain aggregate, so the table below can be a compile-time constant with no set-up at program
// start.
struct Entry {
    unsigned long code;
    // Points to a string literal, which lives as long as the program, so there is nothing to free.
    const char* text;
};

// Under Wine an untrusted authority shows as 12157, where Windows gives 12175; both read
// alike so that the same failure has the same text on either.
constexpr const char* untrusted = "The server's certificate is not trusted";

// The array's length is deduced from its rows, so a new row needs no count adjusted, but each must
// be written as an Entry for the deduction to work. Codes ascend for the reader's sake only, as
// the search does not rely on it. A code must appear once: a second row for it would never be
// reached. The test file repeats this list of codes and has to grow with it.
constexpr std::array entries{
    Entry{12001, "No more handles could be created"},
    Entry{12002, "The operation timed out"},
    Entry{12004, "An internal error occurred in the HTTP layer"},
    Entry{12005, "The URL is not valid"},
    Entry{12006, "The URL does not use a supported scheme"},
    Entry{12007, "The server name could not be resolved"},
    Entry{12009, "The option is not valid"},
    Entry{12011, "The option cannot be set"},
    Entry{12012, "The HTTP layer is shutting down"},
    Entry{12015, "The login failed"},
    Entry{12017, "The operation was cancelled"},
    Entry{12018, "The handle is of the wrong type for this operation"},
    Entry{12019, "The handle is in the wrong state for this operation"},
    Entry{12029, "The connection to the server could not be established"},
    Entry{12030, "The connection to the server was ended unexpectedly"},
    Entry{12032, "The request must be sent again"},
    Entry{12037, "The server's certificate has expired or is not yet valid"},
    Entry{12038, "The server's certificate does not match the host name"},
    Entry{12044, "The server asks for a client certificate"},
    Entry{12045, "The server's certificate was issued by an authority that is not trusted"},
    Entry{12057, "The revocation of the server's certificate could not be checked"},
    Entry{12100, "The request has not been opened yet"},
    Entry{12101, "The request has not been sent yet"},
    Entry{12102, "The request has already been sent"},
    Entry{12103, "The request has already been opened"},
    Entry{12150, "The header was not found"},
    Entry{12152, "The server's response could not be understood"},
    Entry{12153, "The header is not valid"},
    Entry{12154, "The header query is not valid"},
    Entry{12155, "The header is already present"},
    Entry{12156, "The redirect could not be followed"},
    Entry{12157, untrusted},
    Entry{12166, "The proxy configuration script has an error"},
    Entry{12167, "The proxy configuration script could not be downloaded"},
    Entry{12169, "The server's certificate is not valid"},
    Entry{12170, "The server's certificate has been revoked"},
    Entry{12172, "The HTTP layer has not been initialised"},
    Entry{12175, untrusted},
    Entry{12176, "The proxy configuration script is of an unsupported type"},
    Entry{12177, "The proxy configuration script could not be run"},
    Entry{12178, "The automatic proxy service failed"},
    Entry{12179, "The server's certificate is not meant for server authentication"},
    Entry{12180, "No proxy configuration could be detected automatically"},
    Entry{12181, "The server's response has too many headers"},
    Entry{12182, "The server's response headers are too large"},
    Entry{12183, "A chunk header in the server's response is too large"},
    Entry{12184, "The response is too large to be drained"},
    Entry{12185, "The client certificate has no private key"},
    Entry{12186, "The private key of the client certificate cannot be used"},
    Entry{12187, "The proxy asks for a client certificate"},
    Entry{12188, "The proxy's certificate is not trusted"},
    Entry{12190, "The server does not speak the required HTTP version"},
};

// The most telling reason first when several flags are set.
constexpr std::array certificate_flags{
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
                                          "the certificate's authority is not trusted"},
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
                                          "the certificate does not match the host name"},
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
                                          "the certificate has expired or is not yet valid"},
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED,
                                          "the certificate has been revoked"},
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
                                          "the certificate is not meant for server authentication"},
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT,
                                          "the certificate is not valid"},
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
                                          "the certificate's revocation could not be checked"},
    std::pair<unsigned long, const char*>{WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR,
                                          "the secure channel failed"},
};

}  // namespace

// A linear search over a few dozen rows, which is enough for a lookup made when a request has
// failed. For 12002 it passes the row for 12001 and returns the second row's text.
std::string winhttp_error_text(unsigned long code) {
    for (const auto& entry : entries) {
        if (entry.code == code) return entry.text;
    }
    // Gaps inside the range end here too: 12003 has no row, so it gives an empty string just as
    // 12000 does.
    return {};
}

// Returns one reason even when several bits are set. With the revoked and the invalid-certificate
// flags together, the loop meets the revoked row first and returns that more specific text.
std::string certificate_problem_text(unsigned long flags) {
    for (const auto& [flag, text] : certificate_flags) {
        // Tests for a shared bit, not equality, so other bits in the word, known or not, do not
        // prevent a match.
        if ((flags & flag) != 0) return text;
    }
    // Reached when no bit matches, which includes zero, since zero shares no bit with any row.
    return {};
}

}  // namespace tarnwick
