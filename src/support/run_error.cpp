/*
 * Builds run errors, nests them under a context and lays them out as text. The causes stay in one
 * flat list, so each wrapping puts the former top message at its front and format_report() needs a
 * single pass.
 */
#include "support/run_error.hpp"

#include <cstdio>

#include "support/backtrace.hpp"

namespace tarnwick {

RunError make_run_error(std::string message) {
    return RunError{std::move(message), {}, capture_backtrace(), 1, false};
}

RunError wrap_run_error(std::string context, RunError inner) {
    // Only the trace is taken over here; exit_status and reported start from their defaults, 1 and
    // false.
    RunError outer{std::move(context), {}, std::move(inner.backtrace)};
    outer.causes.reserve(inner.causes.size() + 1);
    outer.causes.push_back(std::move(inner.message));
    for (auto& cause : inner.causes) outer.causes.push_back(std::move(cause));
    return outer;
}

namespace {

// Appends `text`, putting `indent` after every line feed inside it.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    for (char c : text) {
        out.push_back(c);
        // Empty lines get the indent too: "a\n\nb" has a middle line made of the indent alone.
        if (c == '\n') out.append(indent);
    }
}

std::string_view trim_right(std::string_view text) {
    auto end = text.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace

std::string format_report(const RunError& error) {
    std::string out = error.message;
    if (!error.causes.empty()) {
        out += "\n\nCaused by:";
        const bool numbered = error.causes.size() > 1;
        for (std::size_t i = 0; i < error.causes.size(); ++i) {
            out.push_back('\n');
            if (numbered) {
                char number[32];
                // Up to index 99999 this prefix is seven characters wide, five for the number and
                // two for ": ", which matches the seven spaces that line up a cause's further
                // lines.
                std::snprintf(number, sizeof number, "%5zu: ", i);
                out += number;
                append_indented(out, error.causes[i], "       ");
            } else {
                out += "    ";
                append_indented(out, error.causes[i], "    ");
            }
        }
    }
    if (error.backtrace) {
        out += "\n\nStack backtrace:\n";
        out += trim_right(*error.backtrace);
    }
    return out;
}

}  // namespace tarnwick
