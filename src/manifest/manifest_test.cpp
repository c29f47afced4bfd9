/*
 * Checks that manifest text turns into the right entries, or into an exact message and position
 * when it is malformed. Most cases sit in tables: each text goes through parse_manifest, and the
 * result is either flattened into standard containers for comparison or, for a failure, compared
 * as a whole string with line and column. One test feeds ManifestBuilder directly with random
 * paths and takes an ordered map as its model. The float and quoting helpers that shape the values
 * shown in messages are tested on their own as well. The tests share no state, so they can run in
 * any order.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "manifest/json_number.hpp"
#include "text/quoted_text.hpp"

namespace tarnwick {
namespace {

using Entries = std::map<std::string, std::string>;  // path -> hash, sorted for comparison

// Copies each path and digest out of the manifest, so the result does not depend on how long the
// manifest lives. Sizes and flags are dropped, and the map sorts and merges by itself. A wrong
// visiting order or a path visited twice would therefore not show here; the tests that care about
// those collect into a vector instead.
Entries entries_of(const Manifest& manifest) {
    Entries out;
    for (const auto [path, entry] : manifest) out[std::string{path}] = entry.hash;
    return out;
}

// The message is the complete error, with its " at line L column C" ending, so a case pins the
// position as well as the wording.
struct ErrorCase {
    std::string text;
    std::string message;
};

// A text that is accepted by mistake is recorded as a non-fatal failure and the loop goes on, so
// one bad case does not hide the ones after it. The error is read only in the branch where there
// is one, because asking an expected that holds a value for its error is undefined.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        const auto result = parse_manifest(c.text);
        if (result) {
            ADD_FAILURE() << "accepted: " << c.text;
        } else {
            EXPECT_EQ(result.error(), c.message) << "text: " << c.text;
        }
    }
}

// Each text is paired with the path and digest map it must produce. Several cases write the same
// content in different forms, such as {"hash":"aa"} and ["aa"], and must give equal maps.
TEST(ParseManifest, ReadsTheDocumentAndItsEquivalentForms) {
    struct Case {
        std::string text;
        Entries expected;
    } cases[] = {
        {R"({"files":{}})", {}},
        {"\r\n\t {\n  \"version\": 3,\n  \"files\": {\n"
         "    \"Tarnwick.exe\": { \"hash\": \"aa\" },\n"
         "    \"data/maps/harbour.pak\": { \"hash\": \"bb\" }\n  }\n}\n\n",
         {{"Tarnwick.exe", "aa"}, {"data/maps/harbour.pak", "bb"}}},
        // The positional form, at the top and for entries, mixed with the object form.
        {R"([{"Tarnwick.exe":["aa"],"data/maps/harbour.pak":{"hash":"bb"}}])",
         {{"Tarnwick.exe", "aa"}, {"data/maps/harbour.pak", "bb"}}},
        {R"( [ { "a" : [ "x" ] } ] )", {{"a", "x"}}},
        // A later member with the same path wins.
        {R"({"files":{"a":{"hash":"1"},"b":["2"],"a":{"hash":"3"}}})", {{"a", "3"}, {"b", "2"}}},
        // Other members are skipped wherever they stand; names are case-sensitive.
        {R"({"Files":5,"files":{"a":{"size":12,"Hash":"no","hash":"00","x":[{"hash":1}]}},"z":null})",
         {{"a", "00"}}},
        // The digest is stored unchanged, whatever it holds.
        {R"({"files":{"a":{"hash":" AB\u00e9 "}}})", {{"a", " AB\xC3\xA9 "}}},
        // Escapes are resolved in paths and in member names.
        {R"({"fil\u0065s":{"data\/a\u0062.pak":{"h\u0061sh":"x"},"\ud83d\ude00\"\\\b\f\n\r\t":["y"]}})",
         {{"data/ab.pak", "x"}, {"\xF0\x9F\x98\x80\"\\\b\f\n\r\t", "y"}}},
        // Decoded text may hold U+FFFD and any other UTF-8; paths are not judged here.
        {"{\"files\":{\"\xEF\xBF\xBD/\xC3\xBC\":[\"x\"],\"../C:\\\\x\":[\"y\"]}}",
         {{"\xEF\xBF\xBD/\xC3\xBC", "x"}, {"../C:\\x", "y"}}},
    };
    for (const auto& c : cases) {
        // The parameter is taken by value and c.text is an lvalue, so the parser gets its own copy
        // and the original is still there for the failure text.
        const auto result = parse_manifest(c.text);
        // This has to be the fatal form: the next line dereferences the result, which is undefined
        // when it holds an error. It also ends the test, so later cases in the table are not
        // reached after a failure here.
        ASSERT_TRUE(result) << c.text << "\n" << result.error();
        EXPECT_EQ(entries_of(*result), c.expected) << c.text;
    }
}

// The document lists seven members for five paths, out of order, so both sorting and replacement
// are needed to get the expected list.
TEST(ParseManifest, VisitsOnePathEachInByteOrderAndFindsThem) {
    // Bytes compare unsigned, so a path in UTF-8 beyond ASCII comes after every ASCII one;
    // of two members with the same path the later one counts, wherever they stand.
    const auto manifest = parse_manifest(
        R"({"files":{"b":["1"],"\u00e9":["2"],"a/x":["3"],"B":["4"],"a":["5"],"b":["6"],"a/x":["7"]}})");
    ASSERT_TRUE(manifest) << manifest.error();
    // A vector keeps the order and the number of visits as they happened; a map would sort the
    // paths and hide a repeat.
    std::vector<std::string> visited;
    for (const auto [path, entry] : *manifest) {
        visited.push_back(std::string{path} + "=" + std::string{entry.hash});
    }
    // By first byte, B is 0x42, a is 0x61, b is 0x62 and the UTF-8 path starts with 0xC3. "a"
    // comes before "a/x" because a prefix sorts first. The digests 5, 7 and 6 show that the later
    // member won for "a/x" and "b", although other members stood between the two.
    EXPECT_EQ(visited, (std::vector<std::string>{"B=4", "a=5", "a/x=7", "b=6", "\xC3\xA9=2"}));
    ASSERT_TRUE(manifest->find("a/x"));
    EXPECT_EQ(manifest->find("a/x")->hash, "7");
    EXPECT_EQ(manifest->find("\xC3\xA9")->hash, "2");
    // Neither path is listed, but both have listed neighbours: "a/" falls between "a" and "a/x",
    // and "c" between "b" and the UTF-8 path. A search that returned the nearest entry without
    // comparing the whole path would fail here.
    EXPECT_FALSE(manifest->find("a/"));
    EXPECT_FALSE(manifest->find("c"));
}

// The entries go through the builder and not through JSON text because the paths are random bytes:
// a lone 0xC3 or 0xA9 is not valid UTF-8, which the parser rejects, while add takes the bytes as
// they are.
TEST(ParseManifest, OrdersLongSharedPrefixesZeroBytesAndRepeatsLikeAMap) {
    // Paths that tie for many bytes, end inside or at the edge of eight-byte steps, hold
    // zero bytes or bytes above 0x7F, and repeat: the visiting order and the digest kept
    // must be those of an ordered map fed in document order. Sizes, listed for some entries
    // only, stay with their entries.
    std::mt19937 random{12};
    // The length is given because the second byte is a zero, at which a plain C string would end.
    // The six bytes are a, zero, slash, 0xC3, 0xA9 and z; 0xC3 and 0xA9 are drawn separately and
    // need not stand together.
    const std::string alphabet{"a\0/\xC3\xA9z", 6};
    ManifestBuilder builder;
    using Kept = std::pair<std::string, std::optional<std::uint64_t>>;
    // This is the model. std::string compares its bytes as unsigned values, which is the order the
    // manifest promises, and assigning through operator[] replaces an earlier value, which is the
    // rule for repeats.
    std::map<std::string, Kept> expected;
    for (int i = 0; i < 3000; ++i) {
        // A run of 0 to 19 equal letters followed by 0 to 11 random bytes gives lengths from 0 to
        // 30, the empty path included. About one entry in twelve has no tail, some 250 of the
        // 3000, and those share only 20 possible paths, so repeats are plentiful. Plain remainders
        // of a fixed-seed mt19937 give the same paths with every standard library, which the
        // standard distributions would not.
        std::string path = std::string(random() % 20, 'p');
        const std::size_t tail = random() % 12;
        for (std::size_t j = 0; j < tail; ++j) path += alphabet[random() % alphabet.size()];
        // The digest is the entry's number, so a wrong winner among repeats shows which one was
        // kept.
        const std::string hash = std::to_string(i);
        // Every third entry lists no size. When such an entry repeats a path that had one, the
        // size must go too, so a replacement that carried over the old size would be noticed.
        const auto size = i % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>{random()};
        builder.add(path, hash, size);
        expected[path] = {hash, size};
    }
    // finish can only be called on an rvalue because it gives away what the builder holds, so the
    // builder is not used again after this line.
    const Manifest manifest = std::move(builder).finish();
    std::vector<std::pair<std::string, Kept>> visited;
    for (const auto [path, entry] : manifest) {
        visited.push_back({std::string{path}, {std::string{entry.hash}, entry.size}});
    }
    // Comparing sequences checks order, number of entries, digests and sizes together. The map's
    // range already comes out in path order with one element per path.
    EXPECT_EQ(visited,
              (std::vector<std::pair<std::string, Kept>>(expected.begin(), expected.end())));
}

TEST(ParseManifest, ReadsTheSizeWhereAnEntryListsOne) {
    // Each entry as "digest size", with "-" for an entry that lists no size.
    const auto shown = [](FileEntry entry) {
        // The test is on whether a size is present, not on its value, so a listed size of 0 gives
        // "z 0" and a missing one gives "z -".
        return std::string{entry.hash} + " " + (entry.size ? std::to_string(*entry.size) : "-");
    };
    struct Case {
        std::string text;
        // In this test the mapped text is the digest and size as `shown` writes them, for example
        // "x 4096", not the digest alone.
        Entries expected;
    } cases[] = {
        {R"({"files":{"a":{"hash":"x"},"b":["y"],"c":{"hash":"z","size":0}}})",
         {{"a", "x -"}, {"b", "y -"}, {"c", "z 0"}}},
        // Before or after the digest, spaced out, up to the largest 64-bit number.
        {R"({"files":{"a":{"size" : 4096 ,"hash":"x"},"b":{"hash":"y","size":18446744073709551615}}})",
         {{"a", "x 4096"}, {"b", "y 18446744073709551615"}}},
        // A null lists no size; names are case-sensitive; inside other members it is skipped.
        {R"({"files":{"a":{"hash":"x","size":null},"b":{"Size":5,"hash":"y","v":{"size":-1}}}})",
         {{"a", "x -"}, {"b", "y -"}}},
        // Out of order, the entries are laid out anew (a digest with an escape too) and their
        // sizes follow them; of two members with one path the later one counts, size and all.
        {R"({"files":{"c":{"hash":"1","size":3},"a":{"hash":"2","size":1},"b":{"hash":"\u0033","size":2},"a":{"hash":"4"}}})",
         {{"a", "4 -"}, {"b", "3 2"}, {"c", "1 3"}}},
    };
    for (const auto& c : cases) {
        const auto result = parse_manifest(c.text);
        ASSERT_TRUE(result) << c.text << "\n" << result.error();
        Entries listed;
        for (const auto [path, entry] : *result) listed[std::string{path}] = shown(entry);
        EXPECT_EQ(listed, c.expected) << c.text;
        // The same entries are asked for by path, so find has to agree with iteration on the size
        // as well as on the digest.
        for (const auto& [path, text] : c.expected) EXPECT_EQ(shown(*result->find(path)), text);
    }
}

// The flag depends on two members of one entry, so the cases vary their order, their values and
// their kinds while the digest stays well formed.
TEST(ParseManifest, KeepsOnlyAnIndexNamedByTheEntrysOwnDigest) {
    // Which entries name their block index; anything but the one path of their own digest
    // is no index, and a value of another kind is skipped, never an error.
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    // "before" lists its index ahead of the digest, so the comparison cannot be settled when the
    // member is read; it needs the complete entry. "later wins" repeats "blocks" with null: unlike
    // a second "hash" or "size" this is not an error, and the last value decides, leaving no
    // index.
    const std::string text = R"({"files":{)"
                             R"("own":{"hash":")" +
                             a + R"(","size":5,"blocks":".tarnwick-blocks/)" + a +
                             R"(.blocks"},)"
                             R"("before":{"blocks":".tarnwick-blocks/)" +
                             a + R"(.blocks","hash":")" + a +
                             R"("},)"
                             R"("escaped":{"hash":")" +
                             a + R"(","blocks":".tarnwick-blocks/)" + a +
                             R"(.blocks"},)"
                             R"("other digest":{"hash":")" +
                             a + R"(","blocks":".tarnwick-blocks/)" + b +
                             R"(.blocks"},)"
                             R"("elsewhere":{"hash":")" +
                             a + R"(","blocks":"../)" + a +
                             R"(.blocks"},)"
                             R"("not a string":{"hash":")" +
                             a +
                             R"(","blocks":{"path":1}},)"
                             R"("later wins":{"hash":")" +
                             a + R"(","blocks":".tarnwick-blocks/)" + a +
                             R"(.blocks","blocks":null},)"
                             R"("none":{"hash":")" +
                             a + R"("}}})";
    const auto manifest = parse_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    std::map<std::string, bool> blocks;
    for (const auto [path, entry] : *manifest) blocks[std::string{path}] = entry.blocks;
    const std::map<std::string, bool> expected = {
        {"before", true}, {"elsewhere", false},    {"escaped", true},       {"later wins", false},
        {"none", false},  {"not a string", false}, {"other digest", false}, {"own", true}};
    EXPECT_EQ(blocks, expected);
    // The digest's length and the flags share one field of the record. Reading back size 5 and all
    // 64 digits shows that the index flag disturbs neither.
    EXPECT_EQ(manifest->find("own")->size, 5u);
    EXPECT_EQ(manifest->find("own")->hash, a);
}

TEST(ParseManifest, KeepsOnlyAnObjectNamedByTheEntrysOwnDigest) {
    // The value of "object" and the entry's digest, and whether the entry is fetched from
    // that object: only the one path its own lower-case digest gives.
    const std::string a = "ab" + std::string(62, 'c');
    // It has the same first two digits as the other digest, so for "another digest" the folder is
    // right and only the last part of the path can give the mismatch away.
    const std::string b = "ab" + std::string(62, 'd');
    const std::string upper = "AB" + std::string(62, 'C');
    struct Case {
        std::string name, object, hash;
        bool kept;
    };
    // In "upper-case digest" and "short digest" the path is just what the rule builds from the
    // entry's own digest: "abc" gives "objects/ab/abc". They are refused for the form of the
    // digest, which must be 64 lower-case digits, so comparing the path alone would not be enough.
    // "escaped" needs the opposite care: its \/ must be resolved before the comparison.
    const Case cases[] = {
        {"own path", "objects/ab/" + a, a, true},
        {"escaped", R"(objects\/ab\/)" + a, a, true},
        {"another digest", "objects/ab/" + b, a, false},
        {"another folder", "objects/cd/" + a, a, false},
        {"folder of two", "objects/" + a, a, false},
        {"a blocks folder", ".tarnwick-blocks/ab/" + a, a, false},
        {"climbing out", "objects/ab/../../" + a, a, false},
        {"dot dot", "../objects/ab/" + a, a, false},
        {"upper-case path", "objects/AB/" + upper, a, false},
        {"upper-case digest", "objects/AB/" + upper, upper, false},
        {"absolute URL", "https://example.com/objects/ab/" + a, a, false},
        {"leading slash", "/objects/ab/" + a, a, false},
        {"encoded slash", "objects%2Fab%2F" + a, a, false},
        {"short digest", "objects/ab/abc", "abc", false},
        {"digest with a slash", "objects/..//..", "../..", false},
    };
    // One document holds all the cases, so a refused value must also leave its neighbours alone.
    // The names are not in byte order, "escaped" coming after "own path", so the entries have to
    // be laid out anew.
    std::string text = R"({"files":{)";
    for (const auto& c : cases) {
        // The object text is inserted raw, so that the backslashes of the "escaped" case reach the
        // parser as JSON escapes. Each entry ends with a comma, which is why a last entry without
        // one has to follow: a trailing comma is an error.
        text += "\"" + c.name + R"(":{"hash":")" + c.hash + R"(","size":1,"object":")" + c.object +
                "\"},";
    }
    // The right path inside an array still counts as none, and it must be skipped without an
    // error.
    text += R"("not a string":{"hash":")" + a + R"(","object":["objects/ab/)" + a + R"("]},)";
    text +=
        R"("later wins":{"hash":")" + a + R"(","object":"objects/ab/)" + a + R"(","object":null},)";
    text += R"("none":{"hash":")" + a + R"("}}})";
    const auto manifest = parse_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    for (const auto& c : cases) EXPECT_EQ(manifest->find(c.name)->object, c.kept) << c.name;
    for (const char* name : {"not a string", "later wins", "none"})
        EXPECT_FALSE(manifest->find(name)->object) << name;
    // The flag leaves the digest and size as they were, and lives through a reordering.
    EXPECT_EQ(manifest->find("own path")->hash, a);
    EXPECT_EQ(manifest->find("own path")->size, 1u);
    // The function that builds the path must give the same form that the parser accepts, or an
    // entry marked as having an object would be looked for in another place.
    EXPECT_EQ(object_path(a), "objects/ab/" + a);
}

TEST(ParseManifest, SizeErrors) {
    // A value of the wrong kind is reported as a digest of the wrong kind is, after the value;
    // a negative integer is the right kind out of range.
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {
        {"-5", "invalid value: integer `-5`, expected u64"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected u64"},
        {"-0", "invalid type: floating point `-0.0`, expected u64"},
        {"1.5", "invalid type: floating point `1.5`, expected u64"},
        {"5.0", "invalid type: floating point `5.0`, expected u64"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64"},
        {"0E0", "invalid type: floating point `0.0`, expected u64"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"("12")", R"(invalid type: string "12", expected u64)"},
        {"true", "invalid type: boolean `true`, expected u64"},
        // Syntax errors inside the number win, where they stand.
        {"01", "invalid number"},
        {"-x", "invalid number"},
    };
    // The prefix is 33 bytes long and ends where the value starts, so the value's first byte is at
    // column 34.
    const std::string before = R"({"files":{"a":{"hash":"x","size":)";
    for (const auto& c : cases) {
        const std::string text = before + c.value + "}}}";
        // For a value of the wrong kind or range the column is that of its last byte: "-5" ends at
        // 33 + 2 = 35. The same sum fits "01" and "-x", because there the offending byte happens
        // to be the last one.
        const auto column = std::to_string(before.size() + std::string(c.value).size());
        const auto result = parse_manifest(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), std::string(c.message) + " at line 1 column " + column);
    }
    // A null lists no size but still counts as an occurrence of the field, so a number after it is
    // a duplicate. For arrays and objects the column is one before the bracket: 33 when it follows
    // the colon directly, 34 with a space between.
    expect_errors({
        // Arrays and objects at the byte before, as for the digest.
        {R"({"files":{"a":{"hash":"x","size":[1]}}})",
         "invalid type: sequence, expected u64 at line 1 column 33"},
        {R"({"files":{"a":{"hash":"x","size": {}}}})",
         "invalid type: map, expected u64 at line 1 column 34"},
        {R"({"files":{"a":{"size":"1"}}})",
         "invalid type: string \"1\", expected u64 at line 1 column 25"},
        {R"({"files":{"a":{"hash":"x","size":1,"size":1}}})",
         "duplicate field `size` at line 1 column 41"},
        {R"({"files":{"a":{"size":null,"hash":"x","size":1}}})",
         "duplicate field `size` at line 1 column 44"},
        {R"({"files":{"a":{"hash":"x","size":1.}}})", "invalid number at line 1 column 36"},
        {R"({"files":{"a":{"hash":"x","size":nul}}})", "expected ident at line 1 column 37"},
        {R"({"files":{"a":{"hash":"x","size":)", "EOF while parsing a value at line 1 column 33"},
        {R"({"files":{"a":{"hash":"x","size":7)",
         "EOF while parsing an object at line 1 column 34"},
    });
}

TEST(ParseManifest, SkipsAnyWellFormedValue) {
    // A skipped value is checked for its grammar only. 1e400 passes here although it is out of
    // range when a number is really read, and unpaired surrogates pass although they are errors in
    // a string that is kept.
    const std::string skipped[] = {
        R"(0)",
        R"(-0)",
        R"(-12.5e+3)",
        R"(0.5E-2)",
        R"(1e400)",
        R"(123456789012345678901234567890)",
        R"(true)",
        R"(false)",
        R"(null)",
        R"("")",
        R"("\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00")",
        R"("\udc00 \ud800 lone surrogates pass when skipped")",
        R"([])",
        R"({})",
        R"([1,"a",[],{},[[{"k":[null]}]]])",
        R"({"a":{"b":{"c":[1,2,{"d":"e"}]}}})",
        " [ 1 , { \"k\" : 2 } ] ",
        "\"\xC3\xA9\xEF\xBF\xBD\"",
    };
    // Each value stands once at the top level and once inside an entry, both times before the
    // member that is wanted. If skipping stopped a byte too early or too late, "files" or "hash"
    // after it would not be read correctly.
    for (const auto& value : skipped) {
        const auto text =
            R"({"skip":)" + value + R"(,"files":{"a":{"more":)" + value + R"(,"hash":"h"}}})";
        const auto result = parse_manifest(text);
        ASSERT_TRUE(result) << text << "\n" << result.error();
        EXPECT_EQ(entries_of(*result), (Entries{{"a", "h"}}));
    }
}

TEST(ParseManifest, RecordErrors) {
    expect_errors({
        {"{}", "missing field `files` at line 1 column 2"},
        {"{\n}", "missing field `files` at line 2 column 1"},
        {R"({"files":{"a":{}}})", "missing field `hash` at line 1 column 16"},
        {R"({"files":{"a":{"hash":"x","size":1.}}})", "invalid number at line 1 column 36"},
        // A duplicate is reported once its key is read (and the whitespace after it).
        {R"({"files":{},"files":{}})", "duplicate field `files` at line 1 column 19"},
        {R"({"files":{},"files" :{}})", "duplicate field `files` at line 1 column 20"},
        {R"({"files":{"a":{"hash":"x","hash":"y"}}})",
         "duplicate field `hash` at line 1 column 32"},
        {R"({"files":{"a":{"hash":"x","hash"}}})", "duplicate field `hash` at line 1 column 33"},
        {"[]", "invalid length 0, expected struct Manifest with 1 element at line 1 column 2"},
        {"[ \n ]", "invalid length 0, expected struct Manifest with 1 element at line 2 column 2"},
        {R"({"files":{"a":[]}})",
         "invalid length 0, expected struct FileEntry with 1 element at line 1 column 16"},
        // More than one element where a record stands.
        {R"([{},{}])", "trailing characters at line 1 column 5"},
        {R"([{},])", "trailing comma at line 1 column 5"},
        {R"([{},)", "trailing characters at line 1 column 4"},
        {R"([{"a":["x","y"]}])", "trailing characters at line 1 column 12"},
        {R"([{"a":["x",]}])", "trailing comma at line 1 column 12"},
        {R"([{"a":["x" "y"]}])", "trailing characters at line 1 column 12"},
    });
}

TEST(ParseManifest, InvalidTypeDescribesWhatWasFound) {
    expect_errors({
        {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},
        {" false ", "invalid type: boolean `false`, expected struct Manifest at line 1 column 6"},
        {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {"\"abc\"", "invalid type: string \"abc\", expected struct Manifest at line 1 column 5"},
        // Arrays and objects are reported before they are entered: at the byte before.
        {R"({"files":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
        {R"({"files": []})", "invalid type: sequence, expected a map at line 1 column 10"},
        {R"({"files":"x"})", "invalid type: string \"x\", expected a map at line 1 column 12"},
        {R"({"files":{"a":"x"}})",
         "invalid type: string \"x\", expected struct FileEntry at line 1 column 17"},
        {R"({"files":{"a":null}})",
         "invalid type: null, expected struct FileEntry at line 1 column 18"},
        {R"({"files":{"a":{"hash":5}}})",
         "invalid type: integer `5`, expected a string at line 1 column 23"},
        {R"({"files":{"a":{"hash":["x"]}}})",
         "invalid type: sequence, expected a string at line 1 column 22"},
        {R"({"files":{"a":{"hash":{}}}})",
         "invalid type: map, expected a string at line 1 column 22"},
        {R"([{"a":[5]}])", "invalid type: integer `5`, expected a string at line 1 column 8"},
        {R"([{"a":[[]]}])", "invalid type: sequence, expected a string at line 1 column 7"},
        // The found string is quoted with its specials escaped.
        {R"("a\"b\\c\n\t\u0001\u00e9")",
         "invalid type: string \"a\\\"b\\\\c\\n\\t\\u{1}\xC3\xA9\", expected struct Manifest at "
         "line 1 column 25"},
    });
}

// Each number is put where a string is expected, so the type error quotes it and shows how it was
// understood: as an integer while it fits 64 bits, signed or unsigned, otherwise as floating
// point.
TEST(ParseManifest, NumbersAreIntegersOrFloatingPoint) {
    struct Case {
        const char* number;
        const char* shown;
    } cases[] = {
        {"0", "integer `0`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        // Past 64 bits an integer becomes floating point.
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
        {"-0", "floating point `-0.0`"},
        {"1.5", "floating point `1.5`"},
        {"-1.5", "floating point `-1.5`"},
        {"1e3", "floating point `1000.0`"},
        {"1E3", "floating point `1000.0`"},
        {"2.5e-3", "floating point `0.0025`"},
        {"0.1", "floating point `0.1`"},
        {"1e16", "floating point `1e16`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"1e-400", "floating point `0.0`"},
        {"0e99999999999", "floating point `0.0`"},
        {"1e-99999999999", "floating point `0.0`"},
        {"1.00000000000000000000000001", "floating point `1.0`"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"({"files":{"a":{"hash":)") + c.number + "}}}";
        // 22 is the length of the text before the number, so "-5" is reported at column 24, its
        // last byte.
        const auto column = std::to_string(22 + std::string(c.number).size());
        const auto result = parse_manifest(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), std::string("invalid type: ") + c.shown +
                                      ", expected a string at line 1 column " + column);
    }
    // A number too large for a double is an error, whereas the ones above that are too small
    // become 0.0. The range is judged before the type, so the message does not speak of the
    // expected struct.
    expect_errors({
        {"1e400", "number out of range at line 1 column 5"},
        {"1e99999999999", "number out of range at line 1 column 12"},
    });
}

// The text has the fewest digits that read back as the same double. The cases mark both turning
// points of the layout: 1e15 is written out with ".0" and 1e16 is not, 0.00001 is written out and
// 1e-6 is not. The last two are the smallest positive and the largest finite double.
TEST(ShortestFloatText, LaysOutDigitsByMagnitude) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},
        {1000, "1000.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {123456.789, "123456.789"},
        {1.2345678901234567e20, "1.2345678901234567e20"},
        {-2.5, "-2.5"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::shortest_float_text(c.value), c.text);
}

TEST(QuoteText, EscapesWhatDoesNotPrint) {
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"plain/path.pak", R"("plain/path.pak")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\t\r\n", R"("\t\r\n")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD", "\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
        // No-break space, soft hyphen, a combining accent, zero-width joiner, private use.
        {"\xC2\xA0\xC2\xAD"
         "e\xCC\x81\xE2\x80\x8D\xEE\x80\x80",
         R"("\u{a0}\u{ad}e\u{301}\u{200d}\u{e000}")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::quote_text(c.text), c.quoted) << c.text;
    EXPECT_EQ(json::quote_text(std::string("a\0b", 3)), R"("a\0b")");
}

TEST(ParseManifest, SyntaxErrorsInRecords) {
    expect_errors({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"<", "expected value at line 1 column 1"},
        {"<!DOCTYPE html>", "expected value at line 1 column 1"},
        {"\n\n  <", "expected value at line 3 column 3"},
        {"\r\n<", "expected value at line 2 column 1"},
        {"{\n", "EOF while parsing an object at line 2 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[{}", "EOF while parsing a list at line 1 column 3"},
        {R"({"fil)", "EOF while parsing a string at line 1 column 5"},
        {R"({"files")", "EOF while parsing an object at line 1 column 8"},
        {R"({"files":)", "EOF while parsing a value at line 1 column 9"},
        {R"({"files":{})", "EOF while parsing an object at line 1 column 11"},
        {R"({"files":{},)", "EOF while parsing a value at line 1 column 12"},
        {R"({"files" {}})", "expected `:` at line 1 column 10"},
        {R"({files:{}})", "key must be a string at line 1 column 2"},
        {R"({"files":{},x})", "key must be a string at line 1 column 13"},
        {R"({"files":{} "x":1})", "expected `,` or `}` at line 1 column 13"},
        {R"({"files":{"a":{"hash":"x"}},})", "trailing comma at line 1 column 29"},
        {R"({"files":{"a":{"hash":"x",}}})", "trailing comma at line 1 column 27"},
        {R"({"files":{"a":{"hash":"x"} "b":["y"]}})", "expected `,` or `}` at line 1 column 28"},
        {R"({"files":{}} x)", "trailing characters at line 1 column 14"},
        {R"({"files":{}}{"files":{}})", "trailing characters at line 1 column 13"},
        {"{\"files\":{}}\n\n]", "trailing characters at line 3 column 1"},
        // Literals and numbers read in full before their type is judged.
        {R"({"files":nul})", "expected ident at line 1 column 13"},
        {R"({"files":nu)", "EOF while parsing a value at line 1 column 11"},
        {R"({"files":tx})", "expected ident at line 1 column 11"},
        {R"({"files":-})", "invalid number at line 1 column 11"},
        {R"({"files":-)", "EOF while parsing a value at line 1 column 10"},
        {R"({"files":01})", "invalid number at line 1 column 11"},
        {R"({"files":1.})", "invalid number at line 1 column 12"},
        {R"({"files":1.)", "EOF while parsing a value at line 1 column 11"},
        {R"({"files":1e})", "invalid number at line 1 column 12"},
        {R"({"files":1e+)", "EOF while parsing a value at line 1 column 12"},
    });
}

TEST(ParseManifest, StringErrors) {
    expect_errors({
        {R"({"files":{"a":{"hash":"x)", "EOF while parsing a string at line 1 column 24"},
        {R"({"files":{"a":{"hash":"x\)", "EOF while parsing a string at line 1 column 25"},
        {R"({"files":{"a":{"hash":"x\q"}}})", "invalid escape at line 1 column 26"},
        {R"({"files":{"\u12":["x"]}})", "invalid escape at line 1 column 17"},
        {R"({"files":{"\u12)", "EOF while parsing a string at line 1 column 15"},
        {"{\"files\":{\"a\tb\":[\"x\"]}}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        {"{\"files\":{\"a\nb\":[\"x\"]}}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        // Surrogates must pair up in every string that is kept.
        {R"({"files":{"\ud800":["x"]}})", "unexpected end of hex escape at line 1 column 18"},
        {R"({"files":{"\ud800\n":["x"]}})", "unexpected end of hex escape at line 1 column 19"},
        {R"({"files":{"\ud800)", "EOF while parsing a string at line 1 column 17"},
        {R"({"files":{"\ud800\u0041":["x"]}})",
         "lone leading surrogate in hex escape at line 1 column 23"},
        {R"({"files":{"\ud800\ud800":["x"]}})",
         "lone leading surrogate in hex escape at line 1 column 23"},
        {R"({"files":{"\udc00":["x"]}})", "invalid unicode code point at line 1 column 17"},
        {R"({"files":{"a":{"hash":"\udfff"}}})", "invalid unicode code point at line 1 column 29"},
        {R"({"fi\udc00les":{}})", "invalid unicode code point at line 1 column 10"},
        // Raw bytes that are not UTF-8, reported once the string is closed.
        {"{\"files\":{\"\xFF\":[\"x\"]}}", "invalid unicode code point at line 1 column 13"},
        {"{\"files\":{\"\xC3\\u00e9\":[\"x\"]}}", "invalid unicode code point at line 1 column 19"},
    });
}

TEST(ParseManifest, SyntaxErrorsInSkippedValues) {
    // Skipped values have wording of their own, which these cases hold apart from that of records.
    // A comma before a closing bracket is "expected value" here and "trailing comma" in a record,
    // and a lone "-" at the end of the text is "invalid number" here and an EOF error there.
    expect_errors({
        {R"({"v":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"v":[)", "EOF while parsing a list at line 1 column 6"},
        {R"({"v":[1)", "EOF while parsing a list at line 1 column 7"},
        {R"({"v":[1,)", "EOF while parsing a value at line 1 column 8"},
        {R"({"v":{)", "EOF while parsing an object at line 1 column 6"},
        {R"({"v":{"a")", "EOF while parsing an object at line 1 column 9"},
        {R"({"v":{"a":)", "EOF while parsing a value at line 1 column 10"},
        {R"({"v":{"a":1,)", "EOF while parsing an object at line 1 column 12"},
        {R"({"v":"abc)", "EOF while parsing a string at line 1 column 9"},
        {R"({"v":<})", "expected value at line 1 column 6"},
        {R"({"v":[1,]})", "expected value at line 1 column 9"},
        {R"({"v":[}})", "expected value at line 1 column 7"},
        {R"({"v":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"v":[1}})", "expected `,` or `]` at line 1 column 8"},
        {R"({"v":{"a":1,}})", "key must be a string at line 1 column 13"},
        {R"({"v":{]})", "key must be a string at line 1 column 7"},
        {R"({"v":{"a" 1}})", "expected `:` at line 1 column 11"},
        {R"({"v":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
        {R"({"v":tru})", "expected ident at line 1 column 9"},
        {R"({"v":nulll})", "expected `,` or `}` at line 1 column 10"},
        {R"({"v":-})", "invalid number at line 1 column 7"},
        {R"({"v":-)", "invalid number at line 1 column 6"},
        {R"({"v":01})", "invalid number at line 1 column 7"},
        {R"({"v":1.})", "invalid number at line 1 column 8"},
        {R"({"v":1.)", "invalid number at line 1 column 7"},
        {R"({"v":1e})", "invalid number at line 1 column 8"},
        {R"({"v":.5})", "expected value at line 1 column 6"},
        {R"({"v":"\x"})", "invalid escape at line 1 column 8"},
        {R"({"v":"\u00zz"})", "invalid escape at line 1 column 12"},
        {"{\"v\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {R"({"v":{"k\q":1}})", "invalid escape at line 1 column 10"},
    });
}

// Nesting comes from the input, so a reader that called itself once per level could exhaust the
// stack on a small file. A million levels would make that visible as a crash.
TEST(ParseManifest, DeepNestingIsSkippedWithoutRecursion) {
    constexpr std::size_t depth = 1'000'000;
    const std::string prefix = R"({"v":)";
    // Nothing is closed, so the end of the text is met at the deepest level. The five bytes of the
    // prefix and a million brackets put the error at column 1,000,005.
    const auto unclosed = parse_manifest(prefix + std::string(depth, '['));
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error(),
              "EOF while parsing a list at line 1 column " + std::to_string(prefix.size() + depth));

    std::string objects;
    // Each round opens an object and an array, giving 200,000 levels of alternating kinds. The
    // closing "]}" must match them in reverse, so the reader has to keep the kind of each open
    // level and not just a depth.
    for (std::size_t i = 0; i < depth / 10; ++i) objects += R"({"k":[)";
    objects += "0";
    for (std::size_t i = 0; i < depth / 10; ++i) objects += "]}";
    // The two deep values stand before "files", so the entry is found only if both were left at
    // exactly the right byte.
    const auto closed = parse_manifest(prefix + std::string(depth, '[') + std::string(depth, ']') +
                                       R"(,"w":)" + objects + R"(,"files":{"a":["h"]}})");
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(entries_of(*closed), (Entries{{"a", "h"}}));
}

}  // namespace
}  // namespace tarnwick
