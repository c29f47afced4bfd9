/*
 * Maps keys to the answer of a prompt that defaults to no, for one key or a run of bytes.
 */
#include "support/prompt.hpp"

namespace tarnwick {

std::optional<Answer> answer_for_key(char32_t key) {
    switch (key) {
        case U'y':
        case U'Y':
            return Answer::yes;
        case U'n':
        case U'N':
        case U'\r':  // Enter takes the default
        case U'\n':
            return Answer::no;
        default:
            return std::nullopt;
    }
}

std::optional<Answer> first_answer(std::string_view keys) {
    for (char key : keys) {
        // Without the cast a byte such as 0xC3 would be sign-extended where char is signed.
        if (auto answer = answer_for_key(static_cast<unsigned char>(key))) return answer;
    }
    return std::nullopt;
}

}  // namespace tarnwick
