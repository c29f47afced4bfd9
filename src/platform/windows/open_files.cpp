#include "support/open_files.hpp"

namespace tarnwick {

// Windows sets no small per-process limit on handles or sockets (the C runtime's limit on
// FILE streams does not apply to them), so there is nothing to raise or put back.
void raise_open_file_limit() {}

void restore_open_file_limit() {}

std::optional<std::uint64_t> open_file_limit() { return std::nullopt; }

}  // namespace tarnwick
