/*
 * Table-driven checks of text_between, which cuts out the text between the first left marker,
 * searched from an optional start offset, and the next right marker after it. Case folding is
 * optional, and a quote placeholder and double-byte text are handled. It also checks header_value,
 * which returns what follows a header line's first colon with the outer blanks trimmed. Each case
 * carries a name, used both for failure output and for the generated test names.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "http/text_extract.h"
#include "text/text_rules.h"

using namespace pushdesk;

namespace {

// start is nullopt to search from the beginning. case_sensitive false lets "http/1.1 " match
// "HTTP/1.1 " in the cases below.
struct BetweenCase {
    const char* name;
    std::string text;
    std::string left;
    std::string right;
    std::optional<long long> start;
    bool case_sensitive;
    std::string expected;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const BetweenCase& c, std::ostream* os) {
    *os << c.name;
}

class TextBetween : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetween, CutsBetweenMarkers) {
    const auto& c = GetParam();
    EXPECT_EQ(text_between(c.text, c.left, c.right, c.start, c.case_sensitive), c.expected);
}

// Inside a marker, this placeholder is matched against a double quote in the text, at every place
// it occurs, as the quote cases below show.
const std::string quote_mark = cp936("#引号");

// An empty expected text means no cut was found: a missing marker, a right marker only before the
// left one, or nothing between two adjacent markers all yield "". With start 2 on "[a][b]", the
// search begins past "[a", so the cut is "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetween,
    ::testing::Values(
        BetweenCase{"simple", "a[x]b", "[", "]", std::nullopt, false, "x"},
        BetweenCase{"left_missing", "a[x]b", "(", "]", std::nullopt, false, ""},
        BetweenCase{"right_missing", "a[x", "[", "]", std::nullopt, false, ""},
        BetweenCase{"right_only_before_left", "]a[x", "[", "]", std::nullopt, false, ""},
        BetweenCase{"adjacent", "[]", "[", "]", std::nullopt, false, ""},
        BetweenCase{"first_left_counts", "k=1;k=2;", "k=", ";", std::nullopt, false, "1"},
        BetweenCase{"status_code_case_folded", "HTTP/1.1 301 Moved Permanently", "http/1.1 ",
                    " MOVED", std::nullopt, false, "301"},
        BetweenCase{"status_code_case_sensitive", "HTTP/1.1 301 Moved Permanently", "http/1.1 ",
                    " MOVED", std::nullopt, true, ""},
        BetweenCase{"quote_placeholder", "{\"msg\":\"pic/1.jpg\", \"name\":\"x\"}",
                    quote_mark + "msg" + quote_mark + ":" + quote_mark, quote_mark, std::nullopt,
                    false, "pic/1.jpg"},
        BetweenCase{"placeholder_every_occurrence", "a\"\"b\"\"c", quote_mark + quote_mark,
                    quote_mark + quote_mark, std::nullopt, false, "b"},
        BetweenCase{"start_skips_first", "[a][b]", "[", "]", 2, false, "b"},
        BetweenCase{"start_zero_is_beginning", "[a][b]", "[", "]", 0, false, "a"},
        // The right marker is sought after the end of the left one, not inside it.
        BetweenCase{"overlapping_markers", "abab", "ab", "ba", std::nullopt, false, ""},
        // "\xD0\xCE" spans the end of one character and the start of the next.
        BetweenCase{"no_match_across_characters",
                    "\xD6\xD0\xCE\xC4"
                    "x]",
                    "\xD0\xCE", "]", std::nullopt, false, ""},
        BetweenCase{"double_byte_markers", cp936("【版本】1.2【完】"), cp936("【版本】"),
                    cp936("【完】"), std::nullopt, false, "1.2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the first colon splits the line, so "/a:b/c" keeps its inner colons. A line with no colon,
// a lone colon and an empty line all give "". Trimming removes the outer spaces but keeps the tabs
// and CRLF in "\ta\r\nb\t". The \xA1\xA1 pairs around "v" are trimmed as well.
TEST(HeaderValue, TakesEverythingAfterFirstColonTrimmed) {
    EXPECT_EQ(header_value("Location:   /a:b/c  "), "/a:b/c");
    EXPECT_EQ(header_value("Set-Cookie"), "");
    EXPECT_EQ(header_value("X: \ta\r\nb\t "), "\ta\r\nb\t");
    EXPECT_EQ(header_value("X:\xA1\xA1v\xA1\xA1"), "v");
    EXPECT_EQ(header_value(":"), "");
    EXPECT_EQ(header_value(""), "");
}

}  // namespace
