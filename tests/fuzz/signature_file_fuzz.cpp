// The signature file's reader over arbitrary bytes: it must answer every input with a
// signature or one line of text, never crash or read past its input; and a signature it
// accepts must be the one its own writer gives back, byte for byte when the input had its
// form, since one signature has one DER encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/signature_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const auto signature = tarnwick::read_signature_file(text);
    if (!signature) {
        if (signature.error().empty() || signature.error().find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    const std::string written = tarnwick::signature_file_text(*signature);
    const auto again = tarnwick::read_signature_file(written);
    if (!again || *again != *signature) std::abort();
    if (text.ends_with("\n") && !text.ends_with("\r\n") && written != text) std::abort();
    return 0;
}
