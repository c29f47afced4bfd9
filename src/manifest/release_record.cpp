#include "manifest/release_record.hpp"

#include <chrono>

#include "support/file_io.hpp"
#include "support/file_write.hpp"
#include "support/folder_walk.hpp"
#include "support/paths.hpp"

namespace tarnwick {

namespace {

std::string record_path(const std::string& install_dir) {
    return join_local_path(install_dir, release_record_name);
}

// The recorded time: nothing when there is no record yet.
std::expected<std::optional<PublishedTime>, RunError> recorded_time(const std::string& install_dir) {
    const std::string path = record_path(install_dir);
    if (!file_identity(path)) return std::optional<PublishedTime>{};
    std::string text;
    const bool read = read_file_chunks(path, [&](std::string_view chunk) {
        if (text.size() < 256) text += chunk;
    });
    if (text.ends_with("\n")) text.pop_back();
    const auto time = read ? parse_published(text) : std::nullopt;
    if (!time) {
        return std::unexpected(make_run_error(
            std::string{"Cannot read "} + release_record_name +
            ", which records the installed release; delete it to accept any release the studio "
            "signed"));
    }
    return time;
}

}  // namespace

std::expected<PublishedTime, RunError> check_release_freshness(const Manifest& manifest,
                                                               const std::string& install_dir) {
    const auto published =
        manifest.published() ? parse_published(*manifest.published()) : std::nullopt;
    if (!published) {
        return std::unexpected(make_run_error(
            "The signed manifest does not say when it was published (a \"published\" time in "
            "UTC, such as 2026-12-17T13:06:44Z)"));
    }
    // A release stamped far ahead (a studio's clock gone wrong) would become the floor that
    // every real release after it fails to reach: it is never installed. A day allows for
    // the player's clock being off too.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t latest =
        std::chrono::duration_cast<std::chrono::seconds>(now).count() + 24 * 60 * 60;
    if (published->seconds > latest) {
        return std::unexpected(make_run_error(
            "The update server offered a release published in the future (" +
            *manifest.published() +
            "), more than a day ahead of this computer's clock; nothing was changed. Check the "
            "computer's date and time, and tell the studio if it is right"));
    }
    auto recorded = recorded_time(install_dir);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (*recorded && *published < **recorded) {
        return std::unexpected(make_run_error(
            "The update server offered an older version of the game (published " +
            *manifest.published() +
            ") than the one already installed here; nothing was changed. Try again later, and "
            "tell the studio if this keeps happening"));
    }
    return *published;
}

std::expected<void, RunError> record_installed_release(const Manifest& manifest,
                                                       const std::string& install_dir) {
    const auto published =
        manifest.published() ? parse_published(*manifest.published()) : std::nullopt;
    auto recorded = recorded_time(install_dir);
    if (!published || !recorded) return {};
    if (*recorded && **recorded >= *published) return {};
    const std::string path = record_path(install_dir);
    if (auto written = replace_file_whole(path, *manifest.published() + "\n"); !written) {
        return std::unexpected(wrap_run_error(std::string{"Cannot write "} + release_record_name,
                                              make_run_error(to_string(written.error()))));
    }
    return {};
}

}  // namespace tarnwick
