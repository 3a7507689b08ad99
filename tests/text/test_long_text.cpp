#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "text/long_text.h"
#include "text/text_rules.h"

using namespace pushdesk;

namespace {

std::string rep(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string zi = cp936("字");
const std::string hao = cp936("好");
const std::string crlf = "\r\n";
// Characters outside code page 936, held as four-byte sequences.
const std::string smile = cp936("😀");
const std::string family = cp936("👨‍👩‍👧");  // three emoji joined by two ZWJ: 20 bytes
const std::string a_umlaut = cp936("Ä");

struct LayoutCase {
    const char* name;
    std::string text;
    std::optional<int> width;
    bool plain_cut;
    bool convert_symbols;
    int indent;
    std::string expected;
};

// Every case is stated at the program's width of 40 unless it says otherwise.
LayoutCase at40(const char* name, std::string text, std::string expected, int indent = 0,
                bool plain_cut = false) {
    return {name, std::move(text), 40, plain_cut, false, indent, std::move(expected)};
}

// Failures name the case instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, GivesExpectedLines) {
    const auto& c = GetParam();
    EXPECT_EQ(layout_long_text(c.text, c.width, c.plain_cut, c.convert_symbols, c.indent),
              c.expected);
}

std::string case_name(const ::testing::TestParamInfo<LayoutCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    WidthAndWords, Layout,
    ::testing::Values(
        at40("short_text_gets_no_break", "hello " + rep(zi, 10), "hello " + rep(zi, 10)),
        LayoutCase{"no_width_leaves_text_alone", " a...b\r\nc", std::nullopt, false, true, 4,
                   " a...b\r\nc"},
        at40("empty_text_with_indent_is_four_spaces", "", "    ", 4),
        at40("double_byte_only_gives_twenty_per_line", rep(zi, 45),
             rep(zi, 20) + crlf + rep(zi, 20) + crlf + rep(zi, 5)),
        at40("double_byte_straddling_width_moves_down", "a" + rep(zi, 20),
             "a" + rep(zi, 19) + crlf + zi),
        at40("word_running_into_width_moves_down", rep("aaaa ", 7) + "bbbbb cc",
             rep("aaaa ", 7) + crlf + "bbbbb cc"),
        at40("word_followed_by_double_byte_stays", rep("aaaa ", 7) + "bbbbb" + zi + "x",
             rep("aaaa ", 7) + "bbbbb" + crlf + zi + "x"),
        at40("word_from_line_start_is_cut_at_width", std::string(43, 'x'),
             std::string(40, 'x') + crlf + "xxx"),
        at40("word_after_double_byte_moves_down", rep(zi, 19) + "abcdef",
             rep(zi, 19) + crlf + "abcdef"),
        at40("plain_cut_ignores_words", rep("aaaa ", 7) + "bbbbb cc",
             rep("aaaa ", 7) + "bbbbb" + crlf + " cc", 0, true)),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Punctuation, Layout,
    ::testing::Values(
        at40("closing_mark_takes_last_character_down", rep(zi, 20) + cp936("，") + hao,
             rep(zi, 19) + crlf + zi + cp936("，") + hao),
        at40("opening_mark_does_not_end_line", rep(zi, 19) + cp936("《书名》"),
             rep(zi, 19) + crlf + cp936("《书名》")),
        at40("opening_quote_does_not_end_line", rep(zi, 19) + cp936("‘好’"),
             rep(zi, 19) + crlf + cp936("‘好’")),
        at40("closing_mark_after_single_byte_moves_one_byte", rep(zi, 19) + "ab" + cp936("。"),
             rep(zi, 19) + "a" + crlf + "b" + cp936("。"), 0),
        at40("plain_cut_lets_closing_mark_start_line", rep(zi, 20) + cp936("，") + hao,
             rep(zi, 20) + crlf + cp936("，") + hao, 0, true),
        // An opening mark before a word longer than the line would leave an empty line.
        at40("opening_mark_before_long_address_takes_its_own_line",
             cp936("《") + std::string(40, 'w'), cp936("《") + crlf + std::string(40, 'w'))),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    LineBreaks, Layout,
    ::testing::Values(
        at40("paragraph_filling_width_is_followed_by_empty_line", rep(zi, 20) + crlf + hao,
             rep(zi, 20) + crlf + crlf + hao),
        at40("text_line_break_straddling_width_stays_whole", std::string(39, 'x') + crlf + "yz",
             std::string(39, 'x') + crlf + crlf + "yz"),
        at40("straddling_line_break_after_double_byte", "a" + rep(zi, 19) + crlf + hao,
             "a" + rep(zi, 19) + crlf + crlf + hao),
        at40("straddling_line_break_with_plain_cut", std::string(39, 'x') + crlf + "yz",
             std::string(39, 'x') + crlf + crlf + "yz", 0, true),
        at40("line_break_before_closing_mark_is_kept",
             "ab" + crlf + cp936("，") + std::string(38, 'c'),
             "ab" + crlf + cp936("，") + std::string(38, 'c')),
        at40("short_paragraphs_keep_their_breaks",
             "one" + crlf + "two" + crlf + std::string(40, 'z'),
             "one" + crlf + "two" + crlf + std::string(40, 'z')),
        at40("indent_on_paragraphs_not_on_broken_lines", rep(zi, 25) + crlf + hao + hao,
             "    " + rep(zi, 18) + crlf + rep(zi, 7) + crlf + "    " + hao + hao, 4),
        at40("indent_after_trailing_line_break", "ab" + crlf, "    ab" + crlf + "    ", 4),
        at40("negative_indent_is_none", "ab" + crlf + "c", "ab" + crlf + "c", -3)),
    case_name);

// A four-byte character is one character of the class of ideographs: never split, moved
// down whole when it would straddle the width, and kept whole by every rule.
INSTANTIATE_TEST_SUITE_P(
    FourByteCharacters, Layout,
    ::testing::Values(
        at40("four_byte_only_gives_ten_per_line", rep(smile, 25),
             rep(smile, 10) + crlf + rep(smile, 10) + crlf + rep(smile, 5)),
        at40("four_byte_straddling_width_moves_down", "ab" + rep(zi, 18) + smile + "c",
             "ab" + rep(zi, 18) + crlf + smile + "c"),
        at40("four_byte_three_bytes_short_moves_down", "a" + rep(zi, 18) + smile + "c",
             "a" + rep(zi, 18) + crlf + smile + "c"),
        at40("word_followed_by_four_byte_stays", rep("aaaa ", 7) + "bbbbb" + smile,
             rep("aaaa ", 7) + "bbbbb" + crlf + smile),
        at40("closing_mark_takes_four_byte_down", rep(zi, 18) + smile + cp936("，") + hao,
             rep(zi, 18) + crlf + smile + cp936("，") + hao),
        at40("zwj_sequence_parts_stay_whole", rep(zi, 15) + family,
             rep(zi, 15) + family.substr(0, 8) + crlf + family.substr(8)),
        at40("accented_capital_counts_four", rep(a_umlaut, 11),
             rep(a_umlaut, 10) + crlf + a_umlaut),
        // 0x7F and the euro sign's 0x80 are single bytes before a four-byte character.
        at40("del_before_four_byte", "\x7F" + rep(smile, 10),
             "\x7F" + rep(smile, 9) + crlf + smile),
        at40("euro_before_four_byte", "\x80" + rep(smile, 10),
             "\x80" + rep(smile, 9) + crlf + smile),
        LayoutCase{"full_width_leaves_four_byte_digits_alone", "a" + smile + "-", 200, false, true,
                   0, cp936("ａ") + smile + cp936("－")},
        LayoutCase{"indent_after_line_break_next_to_four_byte", smile + crlf + smile, 200, false,
                   false, 4, "    " + smile + crlf + "    " + smile}),
    case_name);

// Widths below 2 cannot hold a double-byte character; every line still takes one.
INSTANTIATE_TEST_SUITE_P(
    NarrowWidths, Layout,
    ::testing::Values(
        LayoutCase{"width_one", "a" + zi + "b", 1, false, false, 0, "a" + crlf + zi + crlf + "b"},
        LayoutCase{"width_one_keeps_line_break_whole", crlf + "ab", 1, false, false, 0,
                   crlf + "a" + crlf + "b"},
        LayoutCase{"width_zero", "a" + zi + "b", 0, false, false, 0,
                   "a" + crlf + zi + crlf + "b" + crlf},
        LayoutCase{"negative_width", "a" + zi, -7, true, false, 0, "a" + crlf + zi + crlf},
        LayoutCase{"width_two_opening_mark_then_word", cp936("《") + "abc", 2, false, false, 0,
                   cp936("《") + crlf + "ab" + crlf + "c"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    ConvertSymbols, Layout,
    ::testing::Values(
        LayoutCase{"symbols_and_full_width", "a...b->c<-d--e", 200, false, true, 0,
                   cp936("ａ…ｂ→ｃ←ｄ—ｅ")},
        // The rows apply in order: "->" goes before "--" and "<-" sees what "->" left.
        LayoutCase{"arrow_before_dash", "-->", 200, false, true, 0, cp936("－→")},
        LayoutCase{"right_arrow_before_left", "<->", 200, false, true, 0, cp936("＜→")},
        LayoutCase{"ellipsis_without_overlap", "....", 200, false, true, 0, cp936("…．")},
        LayoutCase{"space_range_ends_and_tilde", " !}~", 200, false, true, 0,
                   "\xA1\xA1\xA3\xA1\xA3\xFD\xA1\xAB"},
        LayoutCase{"controls_and_del_stay",
                   "\t\r\n\x01"
                   "a\x7F",
                   200, false, true, 0, "\t\r\n\x01\xA3\xE1\x7F"},
        // A double-byte character whose second byte is in the ASCII range stays whole.
        LayoutCase{"double_byte_with_ascii_trail_stays",
                   "\x81\x40"
                   "-" +
                       zi,
                   200, false, true, 0, "\x81\x40\xA3\xAD" + zi},
        LayoutCase{"trail_byte_never_starts_a_symbol", "\x81--", 200, false, true, 0,
                   "\x81-\xA3\xAD"},
        LayoutCase{"indent_is_added_after_conversion", " a", 200, false, true, 2,
                   "  \xA1\xA1\xA3\xE1"},
        LayoutCase{"converted_text_is_then_broken", std::string(21, 'a'), 40, false, true, 0,
                   rep(cp936("ａ"), 20) + crlf + cp936("ａ")}),
    case_name);

// Checks a layout against the lines it was cut into, so every kept byte is accounted for.
void expect_consistent(const std::string& text, int width, bool plain_cut, bool convert,
                       int indent) {
    const std::string prepared = prepare_long_text(text, convert, indent);
    const auto lengths = long_text_line_lengths(prepared, width, plain_cut);
    std::string rebuilt;
    std::size_t pos = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        const std::string line = prepared.substr(pos, lengths[k]);
        const bool last = k + 1 == lengths.size();
        const bool own_break = line.size() >= 2 && line.substr(line.size() - 2) == crlf;
        if (!last) {
            ASSERT_GE(line.size(), 1u) << "empty line in " << testing::PrintToString(text);
        }
        // A width below 4 cannot hold a four-byte character: it then takes a line alone.
        const bool lone_four_byte = line.size() == 4 && char_length_at(line, 0) == 4;
        ASSERT_TRUE(line.size() <= static_cast<std::size_t>(width) || lone_four_byte)
            << "line " << k << " of " << testing::PrintToString(text);
        // The character walk decides whether a cut splits a character or a line break.
        const auto four = [&](std::size_t at) {
            const auto b = [&](std::size_t k) {
                return static_cast<unsigned char>(prepared[at + k]);
            };
            return at + 3 < prepared.size() && b(0) >= 0x81 && b(0) <= 0xFE && b(1) >= '0' &&
                   b(1) <= '9' && b(2) >= 0x81 && b(2) <= 0xFE && b(3) >= '0' && b(3) <= '9';
        };
        std::size_t i = 0;
        while (i < pos) {
            const auto c = static_cast<unsigned char>(prepared[i]);
            if (four(i)) {
                i += 4;
                continue;
            }
            const bool two = i + 1 < prepared.size() && !(c < 0x81 && four(i + 1)) &&
                             (c > 126 || (prepared[i] == '\r' && prepared[i + 1] == '\n'));
            i += two ? 2 : 1;
        }
        ASSERT_EQ(i, pos) << "cut inside a character of " << testing::PrintToString(text);
        rebuilt += line;
        if (!last && !own_break) rebuilt += crlf;
        pos += lengths[k];
    }
    ASSERT_EQ(pos, prepared.size());
    EXPECT_EQ(layout_long_text(text, width, plain_cut, convert, indent), rebuilt);
}

TEST(LayoutProperties, MixedTextsKeepEveryByteAndTheWidth) {
    const std::vector<std::string> pieces = {
        "a",         "word",     " ",         "\r\n",
        "\r",        "\n",       zi,          hao,
        "-",         "...",      cp936("《"), cp936("，"),
        cp936("）"), cp936("‘"), "\x81\x40",  "http://h.example/x?y=1",
        cp936("。"), smile,      family,      a_umlaut,
        "\x80",      "\x7F",     "\x81\x30",  "0"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 60);
        for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
        const int width = 2 + static_cast<int>(rng() % 50);
        expect_consistent(text, width, rng() % 4 == 0, rng() % 3 == 0, static_cast<int>(rng() % 6));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
