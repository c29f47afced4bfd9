#pragma once

// The HTTP client's rules that do not depend on the library under it: which redirects it
// follows, what it sends with a range, how a kept body's memory grows, how many connections
// it opens, and which failures are worth another attempt. Both platforms' clients apply
// them through the transfer core (support/transfer_core.hpp); they are tested on both.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace tarnwick {

// Redirects: 301, 302, 303, 307 and 308 with a Location are followed, ten in a row at most,
// never from https to plain http.
inline constexpr std::size_t most_redirects = 10;
inline constexpr std::string_view too_many_redirects = "too many redirects";
// The cause of a redirect refused because it leaves https for plain http.
inline constexpr std::string_view downgrade_refused = "redirect from https to plain http refused";

bool is_followed_redirect(long status);

// Whether following `location` (a Location header's value) from `from_url` would leave https
// for plain http. A relative or scheme-relative location keeps the scheme it comes from.
bool is_downgrade_redirect(std::string_view from_url, std::string_view location);

// The URL a redirect from `from_url` to `location` leads to, once `followed` redirects were
// followed before it; or the cause it is refused: too many redirects, a downgrade, or the
// cause `resolve` gives for a target the client cannot use. `resolve` reads the location
// against `from_url` as the platform's URL parser does.
using ResolveLocation = std::function<std::expected<std::string, std::string>(
    std::string_view from_url, std::string_view location)>;
std::expected<std::string, std::string> redirect_target(std::string_view from_url,
                                                        std::string_view location,
                                                        std::size_t followed,
                                                        const ResolveLocation& resolve);

// What a request sends for RequestOptions' range: the range after "bytes=" ("5-", "2-4"),
// and If-Range with it when asked for.
struct RangeRequest {
    std::string bytes;
    std::optional<std::string> if_range;
    bool operator==(const RangeRequest&) const = default;
};

// The range `options` ask for, nothing when they ask for none; the cause when the If-Range
// value holds a control character (TAB and DEL included). Neither an entity tag nor an
// HTTP date holds one, and the value comes from a file on disk: a line break in it must not
// add a header of its own. The rule is the one the stored validator follows
// (usable_validator), so that a validator the updater keeps is always one it can send.
// If-Range goes only with a range: alone it asks for nothing.
std::expected<std::optional<RangeRequest>, std::string> range_request(
    const RequestOptions& options);

// The cause of a body that does not fit in the memory budget.
std::string over_memory_limit(std::uint64_t limit);

// Memory for a body follows the bytes that arrive, growing ahead of them by a bounded step:
// the capacity to grow to when `needed` bytes must fit and `capacity` do. An announced
// length (Content-Length) caps the growth while the body stays within it, and sets the
// first step (at most `body_window`).
std::size_t next_body_capacity(std::size_t needed, std::size_t capacity,
                               std::optional<std::uint64_t> announced);
inline constexpr std::size_t body_window = std::size_t{64} << 20;

// How many connections the client holds open at once.
struct ConnectionLimits {
    std::size_t per_origin;  // to one scheme, host and port
    std::size_t in_all;      // to every host together
};

// The limits, given how many files the process may have open (nothing: no such limit).
// Each connection takes a socket, and briefly more while it is made, and the rest of the
// program needs some too: `in_all` leaves room for them. One origin gets at most 16 of
// them, on every platform: more connections to one server than that (browsers open 6,
// aria2 at most 16) burden it without speeding up a download, and over HTTP/2 requests
// share connections anyway. Requests beyond the limits wait inside the client.
ConnectionLimits connection_limits(std::optional<std::uint64_t> open_files);
// How many requests to one origin share one HTTP/2 connection at once: libcurl's own
// default, which the client keeps to itself by making the requests beyond it wait.
inline constexpr std::size_t streams_per_connection = 100;

// "no data received for N seconds": the cause of a request that stalled.
std::string stall_cause(std::chrono::seconds limit);

// "transfer closed with N bytes remaining to read": a body cut short of its length.
std::string short_body_cause(std::uint64_t missing);

// What became of a request that the library under the client failed, in the terms that
// decide what follows.
enum class FailureClass {
    unresolved,        // a host's or proxy's name did not resolve: the same next time
    no_connection,     // no connection came about, or it timed out: may do better later
    connection_ended,  // the connection ended or was reset under the request: may do better,
                       // and a request it never took goes again at once
    lasting,           // a certificate, a protocol, a URL, a refusal: the same next time
};

// Whether another attempt may well succeed.
bool is_transient(FailureClass failure);

// A failure as the library reports it, with the facts that decide whether the request goes
// again at once.
struct LibraryFailure {
    std::string cause;
    FailureClass what = FailureClass::lasting;
    bool redirect = false;           // a redirect could not be followed (a redirect error)
    bool reused_connection = false;  // it was sent on a connection an earlier request opened
    bool answer_began = false;       // a byte of an answer (or a redirect) had arrived
};

// A server ends a kept connection after a number of requests (nginx: 1,000), or once it has
// been idle a while; a request sent on it just then is never taken, and no byte of an
// answer arrives. Such a request goes again on another connection, as if nothing happened,
// up to `most_resends` times. A connection made for the request itself that fails is a
// real failure.
inline constexpr int most_resends = 3;
bool was_never_taken(const LibraryFailure& failure, int resends_so_far);

}  // namespace tarnwick
