/*
 * Checks that a partial name is built as expected and that only names of exactly that form yield a
 * process id. The table pairs a file name with a target; an empty id means the name must be
 * refused.
 */
#include "support/partial_names.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(PartialNames, TheWritersNameAndNothingElse) {
    EXPECT_EQ(partial_path("rel/manifest.json", "4242"), "rel/manifest.json.partial-4242");
    struct Case {
        std::string_view name, target;
        std::optional<std::string_view> id;
    };
    // The 20-digit id passes and the 21-digit one is too long. In "manifest.jsonpartial-12" the
    // nine characters after the target are "partial-1", which is not the marker. The last row has
    // a valid marker and digits but is refused because its target is empty.
    const Case cases[] = {
        {"manifest.json.partial-4242", "manifest.json", "4242"},
        {"manifest.json.partial-1", "manifest.json", "1"},
        {"Release.JSON.PARTIAL-77", "release.json", "77"},  // Windows' names know no case
        {"manifest.json.partial-18446744073709551615", "manifest.json", "18446744073709551615"},
        {"manifest.json.partial-184467440737095516150", "manifest.json", {}},
        {"manifest.json.partial-", "manifest.json", {}},
        {"manifest.json.partial-x", "manifest.json", {}},
        {"manifest.json.partial-007", "manifest.json", {}},
        {"manifest.json.partial-0", "manifest.json", {}},
        {"manifest.json.partial-12.bak", "manifest.json", {}},
        {"manifest.json.partial--12", "manifest.json", {}},
        {"manifest.json.partial-12 ", "manifest.json", {}},
        {"manifest.json.partial-\xd9\xa1", "manifest.json", {}},  // Arabic-Indic one
        {"manifest.json", "manifest.json", {}},
        {"manifest.jsonpartial-12", "manifest.json", {}},
        {"other.json.partial-12", "manifest.json", {}},
        {"xmanifest.json.partial-12", "manifest.json", {}},
        {".partial-12", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(partial_process_id(c.name, c.target), c.id) << c.name << " / " << c.target;
}

}  // namespace
}  // namespace tarnwick
