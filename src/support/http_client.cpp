/*
 * Renders the client's errors as text and tells from their parts whether the host was out of
 * reach.
 */
#include "support/http_client.hpp"

namespace tarnwick {

std::string to_string(const HttpError& error) {
    switch (error.kind) {
        case HttpErrorKind::builder:
            return error.cause.empty() ? "builder error" : "builder error: " + error.cause;
        case HttpErrorKind::send:
            return "error sending request for url (" + error.url + "): " + error.cause;
        case HttpErrorKind::redirect:
            return "error following redirect for url (" + error.url + "): " + error.cause;
        case HttpErrorKind::body:
            return "request or response body error: " + error.cause;
    }
    // Reached only if `kind` holds none of the enumerators.
    return "builder error";
}

bool host_unreachable(const HttpError& error) {
    // The kind is needed as well, because a body cut short is transient too although its host did
    // answer.
    return error.kind == HttpErrorKind::send && (error.transient || error.unresolved);
}

}  // namespace tarnwick
