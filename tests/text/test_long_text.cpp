#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "text/codepage_tables.h"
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
    std::string name;
    std::string text;
    std::optional<int> width;
    bool plain_cut;
    bool convert_symbols;
    int indent;
    std::string expected;
};

// Every case is stated at the program's width of 40 unless it says otherwise.
LayoutCase at40(std::string name, std::string text, std::string expected, int indent = 0,
                bool plain_cut = false) {
    return {std::move(name), std::move(text), 40, plain_cut, false, indent, std::move(expected)};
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
        // The three emoji and their joiners are one grapheme cluster: it moves down whole.
        at40("zwj_sequence_moves_down_whole", rep(zi, 15) + family, rep(zi, 15) + crlf + family),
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

// 0x7F, the euro sign 0x80 and 0xFF are single-byte characters that belong to a word, as
// letters do; the character after them is read whole.
std::vector<LayoutCase> single_byte_layouts() {
    const std::string head = rep(zi, 19);  // 38 bytes
    const std::pair<std::string, std::string> singles[] = {
        {"del", "\x7F"}, {"euro", "\x80"}, {"ff", "\xFF"}};
    std::vector<LayoutCase> cases;
    for (const auto& [name, b] : singles) {
        cases.push_back(at40(name + "_and_letter_fill_the_line", head + b + "A" + zi,
                             head + b + "A" + crlf + zi));
        cases.push_back(at40(name + "_then_double_byte_straddling_width", head + b + zi + hao,
                             head + b + crlf + zi + hao));
        cases.push_back(at40(name + "_then_four_byte_straddling_width", head + b + smile + hao,
                             head + b + crlf + smile + hao));
        cases.push_back(at40(name + "_then_double_byte_on_next_line", head + "a" + b + zi,
                             head + "a" + b + crlf + zi));
        cases.push_back(at40(name + "_at_width_moves_its_word_down", head + "ab" + b + "cd",
                             head + crlf + "ab" + b + "cd"));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SingleBytes, Layout, ::testing::ValuesIn(single_byte_layouts()),
                         case_name);

// A grapheme cluster wider than the whole line starts a line and is cut between its
// characters, each line as full as whole characters make it.
const std::string zwj = cp936("\u200D");
const std::string family_chain = family + zwj + family;          // one cluster of 44 bytes
const std::string accent_pile = "e" + rep(cp936("\u0301"), 10);  // one cluster of 41 bytes
// Ends in a joiner, which still belongs to the cluster: 40 bytes, exactly one line.
const std::string line_cluster = family + zwj + family.substr(0, 16);

INSTANTIATE_TEST_SUITE_P(
    WideClusters, Layout,
    ::testing::Values(
        at40("zwj_chain_wider_than_line", "ab " + family_chain + " cd",
             "ab " + crlf + family_chain.substr(0, 40) + crlf + family_chain.substr(40) + " cd"),
        at40("accent_pile_wider_than_line", accent_pile + "x",
             accent_pile.substr(0, 37) + crlf + accent_pile.substr(37) + "x"),
        at40("wide_cluster_with_plain_cut", "ab " + family_chain,
             "ab " + crlf + family_chain.substr(0, 40) + crlf + family_chain.substr(40), 0, true),
        // A closing mark takes the line's last cluster down whole; after one that fills the
        // line alone it starts the next line instead, and the cluster stays whole.
        at40("closing_mark_takes_last_cluster_down", rep(family, 2) + cp936("，") + hao,
             family + crlf + family + cp936("，") + hao),
        at40("closing_mark_after_line_filling_cluster", line_cluster + cp936("，") + hao,
             line_cluster + crlf + cp936("，") + hao),
        LayoutCase{"narrow_width_cuts_cluster_per_character", family, 3, false, false, 0,
                   family.substr(0, 4) + crlf + family.substr(4, 4) + crlf + family.substr(8, 4) +
                       crlf + family.substr(12, 4) + crlf + family.substr(16) + crlf}),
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

// Whether ICU's character break iterator, run over the whole text's Unicode form at once,
// puts a cluster boundary at each byte offset (only character starts can have one).
std::vector<bool> cluster_boundaries(const std::string& text) {
    std::u16string units;
    std::vector<std::pair<std::size_t, std::int32_t>> starts;  // byte offset, first unit
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = char_length_at(text, pos);
        starts.emplace_back(pos, static_cast<std::int32_t>(units.size()));
        units += cp936_to_utf16(text.substr(pos, len));
        pos += len;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    const icu::UnicodeString whole(false, units.data(), static_cast<std::int32_t>(units.size()));
    it->setText(whole);
    std::vector<bool> boundary(text.size() + 1, false);
    boundary[text.size()] = true;
    for (const auto& [byte, unit] : starts) boundary[byte] = it->isBoundary(unit) != 0;
    return boundary;
}

// Checks a layout against the lines it was cut into, so every kept byte is accounted for,
// and checks that no cut falls inside a grapheme cluster unless the cluster alone is wider
// than the line.
void expect_consistent(const std::string& text, int width, bool plain_cut, bool convert,
                       int indent) {
    const std::string prepared = prepare_long_text(text, convert, indent);
    const auto lengths = long_text_line_lengths(prepared, width, plain_cut);
    const auto boundary = cluster_boundaries(prepared);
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
        const bool lone_character = char_length_at(line, 0) == line.size();
        ASSERT_TRUE(line.size() <= static_cast<std::size_t>(width) || lone_character)
            << "line " << k << " of " << testing::PrintToString(text);
        // The character walk decides whether a cut splits a character or a line break: a
        // lead byte 0x81-0xFE takes the byte after it, or three in a four-byte sequence.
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
            const bool two =
                i + 1 < prepared.size() &&
                ((c >= 0x81 && c <= 0xFE) || (prepared[i] == '\r' && prepared[i + 1] == '\n'));
            i += two ? 2 : 1;
        }
        ASSERT_EQ(i, pos) << "cut inside a character of " << testing::PrintToString(text);
        if (!boundary[pos]) {
            std::size_t begin = pos;
            while (!boundary[begin]) --begin;
            std::size_t end = pos;
            while (!boundary[end]) ++end;
            ASSERT_GT(end - begin, static_cast<std::size_t>(std::max(width, 0)))
                << "cut at " << pos << " inside a cluster of " << testing::PrintToString(text);
        }
        rebuilt += line;
        if (!last && !own_break) rebuilt += crlf;
        pos += lengths[k];
    }
    ASSERT_EQ(pos, prepared.size());
    EXPECT_EQ(layout_long_text(text, width, plain_cut, convert, indent), rebuilt);
}

TEST(LayoutProperties, MixedTextsKeepEveryByteTheWidthAndTheClusters) {
    const std::vector<std::string> pieces = {"a",
                                             "word",
                                             " ",
                                             "\r\n",
                                             "\r",
                                             "\n",
                                             zi,
                                             hao,
                                             "-",
                                             "...",
                                             cp936("《"),
                                             cp936("，"),
                                             cp936("）"),
                                             cp936("‘"),
                                             "\x81\x40",
                                             "http://h.example/x?y=1",
                                             cp936("。"),
                                             smile,
                                             family,
                                             a_umlaut,
                                             "\x80",
                                             "\x7F",
                                             "\xFF",
                                             "\x81\x30",
                                             "0",
                                             zwj,
                                             cp936("★"),
                                             cp936("♀"),
                                             cp936("\u0301"),
                                             cp936("\U0001F3FB"),
                                             cp936("\U0001F1E8"),
                                             cp936("\uFE0F")};
    std::mt19937 rng(12345);
    for (int round = 0; round < 600; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 60);
        for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
        const int width = 2 + static_cast<int>(rng() % 50);
        expect_consistent(text, width, rng() % 4 == 0, rng() % 3 == 0, static_cast<int>(rng() % 6));
        if (HasFatalFailure()) return;
    }
}

// The layout's reading of clusters rests on this: two neighbouring characters of one or
// two bytes never share a cluster, so only stretches around four-byte characters need ICU.
TEST(LayoutClusters, OneAndTwoByteCharactersNeverJoinANeighbour) {
    const auto& t = codepage::built_in_tables();
    const auto never_joins = [](char16_t u) {
        const auto kind = u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK);
        return kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
    };
    for (int b = 0; b < 0x100; ++b) EXPECT_TRUE(never_joins(t.singles[b])) << "byte " << b;
    for (int pair = 0x8100; pair <= 0xFEFF; ++pair) {
        const char16_t u = t.pairs[static_cast<std::size_t>(pair)];
        if (u != 0) {
            EXPECT_TRUE(never_joins(u)) << "pair " << std::hex << pair;
        }
    }
}

struct ClusterCase {
    const char* name;
    std::string text;
};
void PrintTo(const ClusterCase& c, std::ostream* os) {
    *os << c.name;
}

class ClusterAtLineEnd : public ::testing::TestWithParam<ClusterCase> {};

// Every offset from well before the end of the first line to past it, after a filler of an
// ASCII word or of Chinese characters and a space, at the program's width and indent.
TEST_P(ClusterAtLineEnd, NoLineEndsInsideIt) {
    const std::string& cluster = GetParam().text;
    ASSERT_LE(cluster.size(), 40u);
    for (bool chinese : {false, true}) {
        for (std::size_t at = 40 - cluster.size() - 3; at <= 43; ++at) {
            const std::size_t fill = at - 4;  // after the indent
            const std::string filler =
                chinese ? std::string(fill % 2, ' ') + rep(zi, static_cast<int>(fill / 2))
                        : std::string(fill, 'x');
            const std::string text = filler + cluster + " " + rep(hao, 30);
            for (bool plain_cut : {false, true}) {
                SCOPED_TRACE(testing::Message() << "cluster at " << at
                                                << (chinese ? " after Chinese" : " after a word")
                                                << (plain_cut ? ", plain cut" : ""));
                const std::string prepared = prepare_long_text(text, false, 4);
                ASSERT_EQ(prepared.compare(at, cluster.size(), cluster), 0);
                std::size_t cut = 0;
                for (const std::size_t len : long_text_line_lengths(prepared, 40, plain_cut)) {
                    EXPECT_LE(len, 40u);
                    cut += len;
                    EXPECT_FALSE(cut > at && cut < at + cluster.size()) << "line ends at " << cut;
                }
                EXPECT_EQ(cut, prepared.size());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clusters, ClusterAtLineEnd,
    ::testing::Values(ClusterCase{"zwj_family", family},
                      ClusterCase{"skin_toned_thumb", cp936("👍🏻")},
                      ClusterCase{"flag", cp936("🇨🇳")},
                      ClusterCase{"letter_with_two_marks", cp936("e\u0301\u0323")},
                      ClusterCase{"full_width_letter_with_mark", cp936("Ａ\u0308")},
                      ClusterCase{"runner_zwj_two_byte_sign", cp936("🏃\u200D♀\uFE0F")},
                      ClusterCase{"star_zwj_star", cp936("★\u200D★")},
                      ClusterCase{"plain_chinese", zi}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
