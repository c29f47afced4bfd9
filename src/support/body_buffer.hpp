#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace tarnwick {

// A body kept whole in memory (HttpClient::get): its bytes go into the response's `body`,
// and its share of the memory budget into the response's `body_memory`. The memory follows
// the bytes that arrive, by the steps of next_body_capacity, within the budget.
class BodyBuffer {
  public:
    // At the final head, with the length the head announced (where it describes the body):
    // memory for the first step is set aside as far as the budget gives now. Fails with the
    // cause when the announced length alone exceeds the whole budget.
    std::expected<void, std::string> begin(HttpResponse& response,
                                           std::optional<std::uint64_t> announced);

    // Appends `bytes` to the response's body. Fails with the cause when the memory cannot be
    // had: over the budget, or from the system.
    std::expected<void, std::string> append(HttpResponse& response, std::string_view bytes);

  private:
    // Makes room for `needed` bytes in all, and readies the pages the next bytes fill.
    std::expected<void, std::string> make_room(HttpResponse& response, std::size_t needed);

    std::optional<std::uint64_t> announced_;
    std::size_t populated_ = 0;  // the body's pages are ready up to here
};

}  // namespace tarnwick
