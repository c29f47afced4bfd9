/*
 * Checks the label lookup and the generated table it searches. The first two tests go through
 * get_encoding, with labels that must resolve and labels that must not. The last inspects
 * encoding_labels() directly, because a table out of order or with capitals would make the binary
 * search miss labels without any other sign.
 */
#include "text/encodings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "text/encoding_tables.hpp"

namespace tarnwick {
namespace {

// Each enumerator has at least one row, many in mixed case so that folding is exercised too. The
// rows are written by hand, so a new enumerator needs its own row here to be covered.
TEST(GetEncoding, FindsEveryEncodingByItsNameAndAliases) {
    struct Case {
        const char* label;
        Encoding encoding;
    } cases[] = {
        {"UTF-8", Encoding::utf_8},
        {"unicode-1-1-utf-8", Encoding::utf_8},
        {"IBM866", Encoding::ibm866},
        {"ISO-8859-2", Encoding::iso_8859_2},
        {"ISO-8859-3", Encoding::iso_8859_3},
        {"ISO-8859-4", Encoding::iso_8859_4},
        {"ISO-8859-5", Encoding::iso_8859_5},
        {"ISO-8859-6", Encoding::iso_8859_6},
        {"iso-8859-6-i", Encoding::iso_8859_6},
        {"ISO-8859-7", Encoding::iso_8859_7},
        {"ISO-8859-8", Encoding::iso_8859_8},
        {"visual", Encoding::iso_8859_8},
        {"ISO-8859-8-I", Encoding::iso_8859_8_i},
        {"logical", Encoding::iso_8859_8_i},
        {"ISO-8859-10", Encoding::iso_8859_10},
        {"ISO-8859-13", Encoding::iso_8859_13},
        {"ISO-8859-14", Encoding::iso_8859_14},
        {"ISO-8859-15", Encoding::iso_8859_15},
        {"ISO-8859-16", Encoding::iso_8859_16},
        {"KOI8-R", Encoding::koi8_r},
        {"KOI8-U", Encoding::koi8_u},
        {"koi8-ru", Encoding::koi8_u},
        {"macintosh", Encoding::macintosh},
        {"x-mac-roman", Encoding::macintosh},
        {"windows-874", Encoding::windows_874},
        {"tis-620", Encoding::windows_874},
        {"windows-1250", Encoding::windows_1250},
        {"windows-1251", Encoding::windows_1251},
        {"windows-1252", Encoding::windows_1252},
        {"iso_8859-1:1987", Encoding::windows_1252},
        {"ansi_x3.4-1968", Encoding::windows_1252},
        {"windows-1253", Encoding::windows_1253},
        {"windows-1254", Encoding::windows_1254},
        {"iso-8859-9", Encoding::windows_1254},
        {"windows-1255", Encoding::windows_1255},
        {"windows-1256", Encoding::windows_1256},
        {"windows-1257", Encoding::windows_1257},
        {"windows-1258", Encoding::windows_1258},
        {"x-mac-cyrillic", Encoding::x_mac_cyrillic},
        {"x-mac-ukrainian", Encoding::x_mac_cyrillic},
        {"GBK", Encoding::gbk},
        {"gb2312", Encoding::gbk},
        {"gb18030", Encoding::gb18030},
        {"Big5", Encoding::big5},
        {"big5-hkscs", Encoding::big5},
        {"EUC-JP", Encoding::euc_jp},
        {"ISO-2022-JP", Encoding::iso_2022_jp},
        {"Shift_JIS", Encoding::shift_jis},
        {"windows-31j", Encoding::shift_jis},
        {"EUC-KR", Encoding::euc_kr},
        {"windows-949", Encoding::euc_kr},
        {"replacement", Encoding::replacement},
        {"iso-2022-kr", Encoding::replacement},
        {"UTF-16BE", Encoding::utf_16be},
        {"unicodefffe", Encoding::utf_16be},
        {"UTF-16LE", Encoding::utf_16le},
        {"utf-16", Encoding::utf_16le},
        {"unicode", Encoding::utf_16le},
        {"x-user-defined", Encoding::x_user_defined},
    };
    // An empty result compares unequal to an Encoding, so an unknown label fails here too;
    // streaming the label tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(get_encoding(c.label), c.encoding) << c.label;
}

TEST(GetEncoding, TrimsAsciiWhitespaceOnlyAndFoldsAsciiCaseOnly) {
    // All five whitespace characters stand at both ends, so dropping one from the trimmed set
    // leaves it in the key and fails the lookup.
    EXPECT_EQ(get_encoding("\t\n\f\r utf-8 \r\f\n\t"), Encoding::utf_8);
    EXPECT_EQ(get_encoding("sHiFt_jIs"), Encoding::shift_jis);
    EXPECT_EQ(get_encoding("\vutf-8"), std::nullopt);        // vertical tab
    EXPECT_EQ(get_encoding("utf-8\xC2\xA0"), std::nullopt);  // no-break space
    // Trimming stops at the first other character from each end, so inner spaces stay in the key.
    EXPECT_EQ(get_encoding("utf -8"), std::nullopt);
    // Unicode lower-casing can turn this letter into a plain i, which would make the label match
    // iso-8859-2; folding only A to Z leaves its two bytes alone.
    EXPECT_EQ(get_encoding("\xC4\xB0so-8859-2"), std::nullopt);  // dotted capital I
    EXPECT_EQ(get_encoding(""), std::nullopt);
    // Trimming from the front uses up the whole label here, so the loop at the back must cope with
    // an empty view.
    EXPECT_EQ(get_encoding("   "), std::nullopt);
    EXPECT_EQ(get_encoding("utf-7"), std::nullopt);
}

TEST(EncodingLabels, AreLowerCaseSortedAndUnique) {
    // The lookup is a binary search over lower-case labels.
    const auto labels = encoding_labels();
    // Pins the table's size, so a label lost or added when the table is regenerated shows up.
    EXPECT_EQ(labels.size(), 228u);
    // Looks for a neighbouring pair where the left label is not below the right one. Using >=
    // rather than > makes a duplicate count as a failure as well.
    EXPECT_TRUE(std::adjacent_find(labels.begin(), labels.end(), [](const auto& a, const auto& b) {
                    return a.label >= b.label;
                }) == labels.end());
    for (const auto& entry : labels) {
        // The search key is lower-cased before the lookup, so a table entry with a capital could
        // never be found.
        EXPECT_TRUE(std::none_of(entry.label.begin(), entry.label.end(), [](char c) {
            return c >= 'A' && c <= 'Z';
        })) << entry.label;
    }
}

}  // namespace
}  // namespace tarnwick
