#include <gtest/gtest.h>

#include <climits>
#include <ostream>

#include "text/text_rules.h"

using namespace pushdesk;

namespace {

// "中文" = D6 D0 CE C4; "啊" = B0 A1; the full-width space is A1 A1.
const std::string zhong = "\xD6\xD0";
const std::string wen = "\xCE\xC4";
const std::string fw_space = "\xA1\xA1";
// 😀 outside code page 936 = 94 39 FC 36, one character of four bytes.
const std::string smile = "\x94\x39\xFC\x36";

struct FindCase {
    const char* name;
    std::string text;
    std::string needle;
    std::size_t start;
    bool case_sensitive;
    std::size_t expected;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class FindText : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindText, FindsFirstMatchOnCharacterStart) {
    const auto& c = GetParam();
    EXPECT_EQ(find_text(c.text, c.needle, c.start, c.case_sensitive), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindText,
    ::testing::Values(FindCase{"plain", "abcabc", "bc", 0, true, 2},
                      FindCase{"start_one_is_beginning", "abcabc", "bc", 1, true, 2},
                      FindCase{"start_moves_on", "abcabc", "bc", 3, true, 5},
                      FindCase{"start_past_end", "abc", "c", 9, true, 0},
                      FindCase{"absent", "abc", "x", 0, true, 0},
                      FindCase{"case_sensitive_misses", "ABC", "b", 0, true, 0},
                      FindCase{"case_folded_hits", "ABC", "b", 0, false, 2},
                      FindCase{"empty_needle_in_text", "abc", "", 0, true, 1},
                      FindCase{"empty_needle_in_empty", "", "", 0, true, 0},
                      // Trail byte of one character and lead byte of the next never form a match.
                      FindCase{"across_boundary", zhong + wen, "\xD0\xCE", 0, true, 0},
                      FindCase{"after_double_byte", zhong + "ab", "ab", 0, true, 3},
                      // "\x81\x41" is one character; its trail "A" must not be found nor folded.
                      FindCase{"trail_letter_not_found", "\x81\x41", "A", 0, true, 0},
                      FindCase{"trail_letter_not_folded", "\x81\x41", "\x81\x61", 0, false, 0},
                      FindCase{"trail_letter_exact", "\x81\x41", "\x81\x41", 0, false, 1},
                      // A start on the second byte of a character begins at the next character.
                      FindCase{"start_inside_character", zhong + "x" + "x", "x", 2, true, 3},
                      FindCase{"start_on_trail_skips_match",
                               "\x81"
                               "A"
                               "A",
                               "A", 2, true, 3},
                      FindCase{"lead_byte_at_end", "ab\xB0", "\xB0", 0, true, 3},
                      // A four-byte character has one start: its second half is no match.
                      FindCase{"inside_four_byte", smile, "\xFC\x36", 0, true, 0},
                      FindCase{"digit_inside_four_byte", smile + "9", "9", 0, false, 5},
                      FindCase{"four_byte_whole", "a" + smile, smile, 0, false, 2},
                      FindCase{"start_inside_four_byte", smile + smile, smile, 3, true, 5},
                      FindCase{"euro_before_four_byte", "\x80" + smile, "\xFC\x36", 0, true, 0},
                      // Three bytes of a sequence are read as before: a pair, then a lead.
                      FindCase{"incomplete_sequence_as_pairs", "\x81\x30\x81", "\x81", 2, true, 3},
                      FindCase{"needle_longer_than_rest", "ab", "abc", 0, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindLastText, LastMatchOnCharacterStart) {
    EXPECT_EQ(find_last_text("a:b:c", ":"), 4u);
    EXPECT_EQ(find_last_text("abc", ":"), 0u);
    EXPECT_EQ(find_last_text("\x81:"
                             "x",
                             ":"),
              0u);  // ":" is the trail byte
}

TEST(TrimSpaces, RemovesAsciiAndFullWidthSpacesAtBothEnds) {
    EXPECT_EQ(trim_spaces("  a b  "), "a b");
    EXPECT_EQ(trim_spaces(fw_space + " " + zhong + fw_space), zhong);
    EXPECT_EQ(trim_spaces("\ta\r\n"), "\ta\r\n");
    EXPECT_EQ(trim_spaces("   "), "");
    EXPECT_EQ(trim_spaces(""), "");
    // "B0 A1" + "A1 ..." : the A1 A1 straddles a character boundary, so it is not a space.
    EXPECT_EQ(trim_spaces("\xB0\xA1\xA1\xB0"), "\xB0\xA1\xA1\xB0");
}

TEST(RemoveAllSpaces, RemovesEverySpaceCharacter) {
    EXPECT_EQ(remove_all_spaces(" a =hello world; " + fw_space + "b"), "a=helloworld;b");
    EXPECT_EQ(remove_all_spaces("\xB0\xA1\xA1\xB0"), "\xB0\xA1\xA1\xB0");
    EXPECT_EQ(remove_all_spaces("a\tb"), "a\tb");
}

TEST(IsAllSpaces, AgreesWithRemoveAllSpaces) {
    const std::vector<std::string> texts{"",
                                         " ",
                                         fw_space + " " + fw_space,
                                         "\xB0\xA1\xA1\xB0",
                                         "\t",
                                         " a ",
                                         "\xA1",
                                         "\xA1\xA1\xA1",
                                         zhong + " "};
    for (const auto& text : texts) {
        EXPECT_EQ(is_all_spaces(text), remove_all_spaces(text).empty()) << text;
    }
    EXPECT_TRUE(is_all_spaces(fw_space + "  "));
    EXPECT_FALSE(is_all_spaces("\xB0\xA1\xA1\xB0"));
}

struct SplitCase {
    const char* name;
    std::string text;
    std::string separator;
    std::vector<std::string> expected;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitText : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitText, KeepsEmptyPiecesExceptTheLast) {
    EXPECT_EQ(split_text(GetParam().text, GetParam().separator), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitText,
    ::testing::Values(SplitCase{"simple", "a;b", ";", {"a", "b"}},
                      SplitCase{"trailing_separator", "a;", ";", {"a"}},
                      SplitCase{"leading_empty", ";a", ";", {"", "a"}},
                      SplitCase{"inner_empty", "a;;b", ";", {"a", "", "b"}},
                      SplitCase{"only_separators", ";;", ";", {"", ""}},
                      SplitCase{"empty_text", "", ";", {}},
                      SplitCase{"no_separator", "abc", ";", {"abc"}},
                      SplitCase{"multi_byte_separator", "a; b; c", "; ", {"a", "b", "c"}},
                      SplitCase{"separator_in_trail_byte", "\x81;x;y", ";", {"\x81;x", "y"}},
                      // A separator ending in a lead byte must not shift later character
                      // starts: "\xFE\xA2" and "\xA2\xA2" stay whole characters.
                      SplitCase{"separator_ends_in_lead_byte",
                                "\xA2\xFF\xFE\xA2\xA2\xA2\xFF",
                                "\xA2",
                                {"", "\xFF\xFE\xA2", "\xA2\xFF"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharLength, LeadBytesAreTheOnlyStartsOfLongerCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t pos;
        std::size_t expected;
    };
    const Case cases[] = {
        {"four_byte", smile, 0, 4},
        {"pair", zhong, 0, 2},
        {"three_bytes_of_a_sequence", "\x81\x30\x81", 0, 2},
        {"bad_fourth_byte", "\x81\x30\x81\x41", 0, 2},
        {"lead_at_end", "\x81", 0, 1},
        {"lowest_lead", "\x81\xD6", 0, 2},
        {"highest_lead", "\xFE\xD6", 0, 2},
        {"euro_then_pair", "\x80\xD6\xD0", 0, 1},
        {"ff_then_pair", "\xFF\xD6\xD0", 0, 1},
        {"del_then_pair", "\x7F\xD6\xD0", 0, 1},
        {"euro_then_four_byte", "\x80" + smile, 0, 1},
        {"ff_then_four_byte", "\xFF" + smile, 0, 1},
        {"del_then_letter", "\x7F\x41", 0, 1},
        {"lead_then_euro", "\xD6\x80", 0, 2},
        // 0x80 and 0xFF are no lead bytes, so they never stand first or third in a sequence.
        {"euro_in_third_place", "\x81\x30\x80\x30", 0, 2},
        {"ff_in_third_place", "\x81\x30\xFF\x30", 0, 2},
        {"euro_in_first_place", "\x80\x30\x81\x30", 0, 1},
        {"ff_in_first_place", "\xFF\x30\x81\x30", 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(char_length_at(c.text, c.pos), c.expected) << c.name;
}

// 0x7F, the euro sign 0x80 and 0xFF are characters of one byte wherever they stand: every
// rule reads the character after them as it would at the start of a text.
struct SingleByteCase {
    std::string name;
    std::string single;   // 0x7F, 0x80 or 0xFF
    std::string next;     // the character after it
    std::string lowered;  // what lower_ascii makes of the two
    bool next_is_space;   // the full-width space
};
void PrintTo(const SingleByteCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<SingleByteCase> single_byte_cases() {
    const std::pair<const char*, std::string> singles[] = {
        {"del", "\x7F"}, {"euro", "\x80"}, {"ff", "\xFF"}};
    std::vector<SingleByteCase> cases;
    for (const auto& [name, b] : singles) {
        const std::string n = name;
        cases.push_back({n + "_before_ascii", b, "A", b + "a", false});
        cases.push_back({n + "_before_double_byte", b, zhong, b + zhong, false});
        // The trail byte 0x41 is the letter "A" only when the pair is misread.
        cases.push_back({n + "_before_ascii_trail", b, "\x81\x41", b + "\x81\x41", false});
        cases.push_back({n + "_before_full_width_space", b, fw_space, b + fw_space, true});
        cases.push_back({n + "_before_four_byte", b, smile, b + smile, false});
    }
    return cases;
}

class SingleByte : public ::testing::TestWithParam<SingleByteCase> {};

TEST_P(SingleByte, EveryRuleReadsTheNextCharacterWhole) {
    const auto& c = GetParam();
    const std::string text = c.single + c.next;
    EXPECT_EQ(char_length_at(text, 0), 1u);
    EXPECT_EQ(char_length_at(text, 1), c.next.size());

    EXPECT_EQ(find_text(text, c.next), 2u);
    EXPECT_EQ(find_text(text, c.next, 0, false), 2u);
    EXPECT_EQ(find_text(text + text, c.single, 2), text.size() + 1);
    EXPECT_EQ(find_last_text(text + text, c.next), text.size() + 2);
    // "A" only where it is a character of its own, never as a trail byte.
    EXPECT_EQ(find_text(text, "A", 0, false), c.next == "A" ? 2u : 0u);

    EXPECT_EQ(split_text(text + text, c.next), (std::vector<std::string>{c.single, c.single}));
    EXPECT_EQ(split_text(text + text, c.single), (std::vector<std::string>{"", c.next, c.next}));

    EXPECT_EQ(trim_spaces(fw_space + " " + text + " "), c.next_is_space ? c.single : text);
    EXPECT_EQ(remove_all_spaces(text), c.next_is_space ? c.single : text);

    EXPECT_EQ(lower_ascii(text), c.lowered);

    EXPECT_EQ(left_part(text, 1), c.single);
    EXPECT_EQ(right_part(text, static_cast<long long>(c.next.size())), c.next);
    EXPECT_EQ(middle_part(text, 2, static_cast<long long>(c.next.size())), c.next);

    // The single byte is no blank before a number, and it ends one read in full-width digits.
    EXPECT_EQ(read_integer(text + "\xA3\xB1\xA3\xB2"), 0);
    EXPECT_EQ(read_integer("\xA3\xB1\xA3\xB2" + text), 12);
    EXPECT_EQ(read_integer(fw_space + "-7" + text), -7);
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleByte, ::testing::ValuesIn(single_byte_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(FourByteText, TrimSplitAndSpacesKeepTheCharacterWhole) {
    EXPECT_EQ(trim_spaces(" " + fw_space + smile + " "), smile);
    EXPECT_EQ(remove_all_spaces(smile + " " + smile), smile + smile);
    EXPECT_EQ(split_text(smile + smile, "\xFC\x36"), std::vector<std::string>{smile + smile});
    EXPECT_EQ(split_text("a" + smile + "b", smile), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(find_last_text(smile + "x" + smile, smile), 6u);
    EXPECT_EQ(read_integer("12" + smile), 12);
}

TEST(LowerAscii, LowersOnlySingleByteLetters) {
    EXPECT_EQ(lower_ascii("AbC-Z"), "abc-z");
    EXPECT_EQ(lower_ascii("\x81\x41"
                          "A"),
              "\x81\x41"
              "a");
}

TEST(BytePart, CountsAreBytesAndClamped) {
    EXPECT_EQ(left_part("abcdef", 2), "ab");
    EXPECT_EQ(left_part("abc", 0), "");
    EXPECT_EQ(left_part("abc", -1), "");
    EXPECT_EQ(left_part("abc", 10), "abc");
    EXPECT_EQ(right_part("abcdef", 2), "ef");
    EXPECT_EQ(right_part("abc", 10), "abc");
    EXPECT_EQ(right_part("abc", -3), "");
    EXPECT_EQ(middle_part("abcdef", 2, 3), "bcd");
    EXPECT_EQ(middle_part("abcdef", 5, 10), "ef");
    EXPECT_EQ(middle_part("abc", 4, 1), "");
    EXPECT_EQ(middle_part("abc", 1, 0), "");
    EXPECT_EQ(left_part(zhong + wen, 3), zhong + "\xCE");  // bytes, not characters
}

struct IntegerCase {
    const char* name;
    std::string text;
    int expected;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const IntegerCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ReadInteger, ReadsLeadingNumber) {
    EXPECT_EQ(read_integer(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadInteger,
    ::testing::Values(IntegerCase{"plain", "12", 12}, IntegerCase{"leading_zeros", "007", 7},
                      IntegerCase{"letters_after", "12abc", 12},
                      IntegerCase{"letters_first", "abc12", 0}, IntegerCase{"empty", "", 0},
                      IntegerCase{"minus", "-5", -5}, IntegerCase{"plus", "+5", 5},
                      IntegerCase{"lone_minus", "-", 0}, IntegerCase{"blanks", "  \t 42", 42},
                      IntegerCase{"full_width_five", "\xA3\xB5", 5},
                      IntegerCase{"full_width_minus_twelve", "\xA3\xAD\xA3\xB1\xA3\xB2", -12},
                      IntegerCase{"full_width_space_then_digit",
                                  "\xA1\xA1"
                                  "3",
                                  3},
                      IntegerCase{"mixed_widths",
                                  "1\xA3\xB2"
                                  "3",
                                  123},
                      IntegerCase{"cjk_first",
                                  "\xD6\xD0"
                                  "1",
                                  0},
                      IntegerCase{"saturates_high", "99999999999999999999", INT_MAX},
                      IntegerCase{"saturates_low", "-99999999999999999999", INT_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cp936Literal, ConvertsUtf8LiteralOnce) {
    EXPECT_EQ(cp936("中文"), zhong + wen);
    EXPECT_EQ(cp936("已发布"), "\xD2\xD1\xB7\xA2\xB2\xBC");
    EXPECT_EQ(cp936("abc"), "abc");
    EXPECT_EQ(cp936("😀"), smile);
}

}  // namespace
