/*
 * Checks the manifest text in two ways: against exact expected strings, for escaping, order and
 * layout, and by reading it back with parse_manifest. The exact strings pin the line-by-line form,
 * while the round trip shows that writer and parser agree on paths, digests and sizes.
 */
#include "bin/manifest/manifest_writer.hpp"

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"

namespace tarnwick {
namespace {

TEST(ManifestWriter, JsonStringEscapes) {
    struct Case {
        std::string_view text, json;
    };
    // The case with the NUL gives its length, 3, because a view made from the bare literal would
    // end at that first byte and be empty.
    const Case cases[] = {
        {"plain/path.pak", R"("plain/path.pak")"},
        {"", R"("")"},
        {"quote\"back\\slash", R"("quote\"back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view{"\0\x01\x1f", 3}, R"("\u0000\u0001\u001f")"},
        {"\x7f/été 🙂", "\"\x7f/été 🙂\""},
        {"a/b", R"("a/b")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(ManifestWriter, SortsByteWiseOneFilePerLine) {
    // hash_a serves two paths, so files of equal content must still get an entry each. The sizes
    // include 0 and the largest 64-bit value, which must be written out in full.
    const std::string hash_a(64, 'a'), hash_b(64, 'b'), hash_c(64, 'c'), hash_d(64, 'd');
    // Byte order: upper case before lower case, "/" (0x2F) before "0", UTF-8 after ASCII.
    const std::string text = manifest_text({{"été.ogg", hash_a, 0},
                                            {"data/x", hash_b, 18446744073709551615u},
                                            {"Data", hash_c, 7},
                                            {"data-1", hash_d, 4096},
                                            {"data0", hash_a, 1}});
    EXPECT_EQ(text,
              "{\n  \"files\": {\n"
              "    \"Data\": {\"hash\": \"" +
                  hash_c +
                  "\", \"size\": 7},\n"
                  "    \"data-1\": {\"hash\": \"" +
                  hash_d +
                  "\", \"size\": 4096},\n"
                  "    \"data/x\": {\"hash\": \"" +
                  hash_b +
                  "\", \"size\": 18446744073709551615},\n"
                  "    \"data0\": {\"hash\": \"" +
                  hash_a +
                  "\", \"size\": 1},\n"
                  "    \"été.ogg\": {\"hash\": \"" +
                  hash_a +
                  "\", \"size\": 0}\n"
                  "  }\n}\n");
}

TEST(ManifestWriter, TheUpdaterReadsWhatItWrites) {
    const std::string hash(64, '0');
    const std::vector<ListedFile> files{{"Tarnwick.exe", hash, 123456789012},
                                        {"quote\"and\\back\tslash", hash, 0},
                                        {"été/🙂.pak", hash, 18446744073709551615u}};
    // The empty list goes through as well, since its closing braces are written by a separate
    // branch.
    for (const auto& listed : {std::vector<ListedFile>{}, files}) {
        auto manifest = parse_manifest(manifest_text(listed));
        ASSERT_TRUE(manifest.has_value()) << manifest_text(listed);
        // The lookups below only prove that the listed files are there; the equal count rules out
        // extra entries.
        EXPECT_EQ(manifest->size(), listed.size());
        for (const auto& file : listed) {
            const auto entry = manifest->find(file.path);
            ASSERT_TRUE(entry.has_value()) << file.path;
            EXPECT_EQ(entry->hash, file.hash);
            EXPECT_EQ(entry->size, file.size);
        }
    }
}

}  // namespace
}  // namespace tarnwick
