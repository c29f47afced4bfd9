#include "support/lossy_utf8.hpp"

#include "manifest/utf8_decoder.hpp"

namespace tarnwick {

// The manifest's UTF-8 decoder already replaces each maximal ill-formed part with U+FFFD
// and leaves a leading byte-order mark alone.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode_utf8(bytes, out);
    return out;
}

}  // namespace tarnwick
