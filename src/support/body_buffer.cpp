#include "support/body_buffer.hpp"

#include <algorithm>

#include "support/body_pages.hpp"
#include "support/transfer_rules.hpp"

namespace tarnwick {

namespace {

std::string over_budget(const MemoryLease& lease) {
    return over_memory_limit(lease.budget() != nullptr ? lease.budget()->limit() : 0);
}

}  // namespace

std::expected<void, std::string> BodyBuffer::begin(HttpResponse& response,
                                                   std::optional<std::uint64_t> announced) {
    if (!announced || *announced == 0) return {};
    announced_ = announced;
    auto& lease = response.body_memory;
    // A body announced larger than the whole budget can never be held.
    if (lease.budget() != nullptr && *announced > lease.budget()->limit()) {
        return std::unexpected(over_budget(lease));
    }
    auto& body = response.body;
    const std::size_t first = next_body_capacity(0, body.capacity(), announced_);
    if (!body.empty() || body.capacity() >= first) return {};
    // As much of the first step as the budget gives now; the rest, if it comes, is asked
    // for again as the bytes arrive.
    const auto granted = lease.hold(0, first);
    if (granted && *granted > body.capacity()) {
        try {
            std::string reserved;
            reserved.reserve(static_cast<std::size_t>(*granted));
            if (reserved.capacity() >= large_body) {
                advise_huge_pages(reserved.data(), reserved.capacity());
            }
            body.swap(reserved);
            populated_ = 0;
        } catch (...) {
            // Reserving is only a head start; the body still grows as it arrives.
        }
    }
    return {};
}

std::expected<void, std::string> BodyBuffer::append(HttpResponse& response,
                                                    std::string_view bytes) {
    if (auto room = make_room(response, response.body.size() + bytes.size()); !room) return room;
    response.body.append(bytes);
    return {};
}

std::expected<void, std::string> BodyBuffer::make_room(HttpResponse& response, std::size_t needed) {
    auto& body = response.body;
    if (needed > body.capacity()) {
        const std::size_t target = next_body_capacity(needed, body.capacity(), announced_);
        auto& lease = response.body_memory;
        const auto granted = lease.hold(needed, std::max<std::uint64_t>(target, lease.held()));
        if (!granted) return std::unexpected(over_budget(lease));
        // A fresh string gets exactly the capacity asked for; reserve() on this one would
        // at least double it.
        std::string bigger;
        try {
            bigger.reserve(static_cast<std::size_t>(*granted));
        } catch (...) {
            return std::unexpected(std::string{"out of memory"});
        }
        if (bigger.capacity() >= large_body) advise_huge_pages(bigger.data(), bigger.capacity());
        bigger.append(body);
        body.swap(bigger);
        populated_ = body.size();
    }
    if (body.capacity() >= large_body && needed > populated_) {
        const std::size_t to = std::min(body.capacity(), needed + populate_ahead);
        populate_pages(body.data(), populated_, to);
        populated_ = to;
    }
    return {};
}

}  // namespace tarnwick
