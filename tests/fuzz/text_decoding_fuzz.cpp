// The text decoding over an arbitrary label and bytes: the input up to its first line feed
// is the content-type value (whose charset names the label), the rest the body. Whatever
// they are, the decoded text must be well-formed UTF-8, and so must its terminal-safe form,
// which must hold no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/shown_text.hpp"
#include "text/text_decoding.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input{reinterpret_cast<const char*>(data), size};
    const std::size_t split = input.find('\n');
    const std::string_view content_type = input.substr(0, split);
    const std::string_view body =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    const std::string label = tarnwick::charset_label(content_type);
    const std::string text = tarnwick::decode_text(body, label);
    if (!tarnwick::is_valid_utf8(text)) std::abort();
    // The label itself, used directly, must be as safe as one that came from a header.
    if (!tarnwick::is_valid_utf8(tarnwick::decode_text(body, content_type))) std::abort();

    const std::string safe = tarnwick::terminal_safe(input);
    std::string_view rest = safe;
    while (!rest.empty()) {
        const auto code = tarnwick::take_code_point(rest);
        if (!code || tarnwick::is_terminal_control(*code)) std::abort();
    }
    return 0;
}
