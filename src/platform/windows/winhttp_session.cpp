// WinHTTP sessions as the client wants them, and the header values it reads.
#include "platform/windows/winhttp_session.hpp"

#include "platform/windows/wide.hpp"

namespace tarnwick {

std::optional<std::wstring> header_text(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

std::optional<std::uint64_t> parse_length(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

std::expected<HINTERNET, DWORD> open_session(const std::string& proxy,
                                             WINHTTP_STATUS_CALLBACK callback,
                                             DWORD connections_per_host, DWORD most_head_bytes) {
    HINTERNET session = nullptr;
    // No user agent of the program's own.
    if (proxy.empty()) {
        // The automatic proxy follows the system's settings (Windows 8.1 and later); the
        // older default proxy is the fallback.
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (session == nullptr) {
            session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        }
    } else if (proxy == "-") {
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else {
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide(proxy).c_str(),
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    }
    if (session == nullptr) return std::unexpected(GetLastError());
    // No time limit on resolving, connecting, sending or receiving; the stall limit is the
    // client's own.
    WinHttpSetTimeouts(session, 0, 0, 0, 0);
    DWORD connections = connections_per_host;
    WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                     sizeof connections);
    WinHttpSetOption(session, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &most_head_bytes,
                     sizeof most_head_bytes);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // HTTP/2 where the system offers it; without it requests go over HTTP/1.1.
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    // Besides the completions: the bytes of each receive (the stall clock counts them), and
    // the start of a connection of the request's own (one without is a reused connection).
    // A notification's flag is its own status value.
    const DWORD notifications =
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED |
        WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER;
    if (WinHttpSetStatusCallback(session, callback, notifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD error = GetLastError();
        WinHttpCloseHandle(session);
        return std::unexpected(error);
    }
    return session;
}

}  // namespace tarnwick
