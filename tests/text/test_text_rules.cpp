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

TEST(CharLength, FourByteSequencesAreOneCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t pos;
        LeadBytes lead;
        std::size_t expected;
    };
    const Case cases[] = {
        {"four_byte", smile, 0, LeadBytes::from_0x80, 4},
        {"pair", zhong, 0, LeadBytes::from_0x80, 2},
        {"three_bytes_of_a_sequence", "\x81\x30\x81", 0, LeadBytes::from_0x80, 2},
        {"bad_fourth_byte", "\x81\x30\x81\x41", 0, LeadBytes::from_0x80, 2},
        {"lead_at_end", "\x81", 0, LeadBytes::from_0x80, 1},
        {"euro_then_pair", "\x80\xD6", 0, LeadBytes::from_0x80, 2},
        {"euro_then_four_byte", "\x80" + smile, 0, LeadBytes::from_0x80, 1},
        {"ff_then_four_byte", "\xFF" + smile, 0, LeadBytes::from_0x80, 1},
        {"del_is_single_for_the_text_rules", "\x7F\x41", 0, LeadBytes::from_0x80, 1},
        {"del_leads_for_the_layout", "\x7F\x41", 0, LeadBytes::from_0x7F, 2},
        {"del_then_four_byte_for_the_layout", "\x7F" + smile, 0, LeadBytes::from_0x7F, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(char_length_at(c.text, c.pos, c.lead), c.expected) << c.name;
}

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
