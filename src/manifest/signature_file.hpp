#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/der.hpp"

// manifest.json.sig: one line of base64 holding the DER ECDSA-Sig-Value (r, s), which
// `openssl dgst -sha256 -verify KEY.pub -signature` takes once decoded.
namespace tarnwick {

// The file's text: the base64 line and "\n".
std::string signature_file_text(const ReleaseSignature& signature);

// Reads the file's text as the server sent it; one line ending (LF or CRLF) may follow.
// Fails with what is wrong, in one line: empty, too long, not base64, not a DER signature,
// or a number that no P-256 signature holds.
std::expected<ReleaseSignature, std::string> read_signature_file(std::string_view text);

}  // namespace tarnwick
