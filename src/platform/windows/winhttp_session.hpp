#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The value of a response header (a WINHTTP_QUERY_* level); nothing when it is absent.
std::optional<std::wstring> header_text(HINTERNET request, DWORD which);

// A Content-Length value; nothing when it is not a plain decimal number.
std::optional<std::uint64_t> parse_length(std::wstring_view text);

// Opens an asynchronous session with the client's settings and `callback` for every
// notification: `proxy` is empty for the system's proxy settings, "-" for none, else the
// proxy's "host:port"; response heads of up to `most_head_bytes`. Fails with the system's
// error.
std::expected<HINTERNET, DWORD> open_session(const std::string& proxy,
                                             WINHTTP_STATUS_CALLBACK callback,
                                             DWORD connections_per_host, DWORD most_head_bytes);

}  // namespace tarnwick
