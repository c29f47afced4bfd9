#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tarnwick {

// Whether the update host is down for every file: after this many files in a row failed
// without ever reaching it, the files after them are not tried one by one (with their
// retries and pauses) but fail at once, each named in the report. Any file that reaches
// the host starts the count again. Shared by every file of the step.
class HostHealth {
  public:
    static constexpr unsigned files_to_give_up = 3;
    // The failure to end a file with at once, while the host is taken for down.
    std::optional<std::string> down() const;
    void reached();
    void unreachable();

  private:
    mutable std::mutex mutex_;
    unsigned in_a_row_ = 0;
};

}  // namespace tarnwick
