#pragma once

#include <optional>
#include <string_view>

namespace tarnwick {

enum class Answer { yes, no };

// Asks a yes/no question whose default is no on the terminal behind standard error: writes
// the question and " [y/N] ", hides the cursor and waits for single key presses ("y" or "Y"
// yes; "n", "N" or Enter no; every other key is ignored), then replaces the prompt line with
// the record "question yes" or "question no" and shows the cursor again. The terminal is
// left as it was found on every way out, an interrupt included. Returns nothing when the
// prompt failed: standard error is no interactive terminal (nothing is written then), or a
// read or write failed, or the input ended. A terminal with no key source behind it (input
// not from it and no controlling terminal) still shows the question; the read then fails.
std::optional<Answer> ask_yes_no(std::string_view question);

// What one key means at a prompt whose default is no: nothing for a key that is ignored.
std::optional<Answer> answer_for_key(char32_t key);

// The answer given by the first key in `keys` that means one, read byte by byte as a
// terminal delivers them (so escape sequences, made of ignored keys, change nothing).
std::optional<Answer> first_answer(std::string_view keys);

}  // namespace tarnwick
