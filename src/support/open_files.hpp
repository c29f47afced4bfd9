#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

// Raises the soft limit of open files to the hard limit: every connection and every file
// being written takes one, and a large --count needs many. Failure leaves the limit as it
// was. Called once at start, before any other thread exists.
void raise_open_file_limit();

// Puts back the soft limit that raise_open_file_limit found, for a program started from
// here: it inherits the limit, and programs that wait on descriptors with select() break
// above the usual one.
void restore_open_file_limit();

// How many files the process may have open at once; nothing when the system sets no limit
// of that kind.
std::optional<std::uint64_t> open_file_limit();

}  // namespace tarnwick
