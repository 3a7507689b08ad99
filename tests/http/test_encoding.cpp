/*
 * Tests the conversions between code page 936 and UTF-8. url_encode_utf8 percent-encodes code page
 * 936 text in its UTF-8 form, and ansi_to_utf8 and utf8_to_ansi convert in each direction.
 */
#include <gtest/gtest.h>

#include "http/encoding.h"
#include "text/text_rules.h"

using namespace pushdesk;

namespace {

// text is input in code page 936, and expected is its UTF-8 form, percent-encoded.
struct EncodeCase {
    const char* name;
    std::string text;
    std::string expected;
};

class UrlEncode : public ::testing::TestWithParam<EncodeCase> {};

// The first case shows that letters, - and . pass unescaped while _ and ~ are escaped. Every
// escape uses two uppercase hex digits, as %0D in the crlf case shows.
TEST_P(UrlEncode, PercentEncodesUtf8) {
    EXPECT_EQ(url_encode_utf8(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlEncode,
    ::testing::Values(EncodeCase{"kept_and_escaped", "a-b.c_d~e", "a-b.c%5Fd%7Ee"},
                      EncodeCase{"space_and_slash", "a b/c", "a%20b%2Fc"},
                      EncodeCase{"form_specials", "&=+%", "%26%3D%2B%25"},
                      EncodeCase{"cjk", "\xD6\xD0", "%E4%B8%AD"},
                      EncodeCase{"crlf_two_digits", "\r\n", "%0D%0A"},
                      EncodeCase{"full_width_space", "\xA1\xA1", "%E3%80%80"},
                      EncodeCase{"euro_single_byte", "\x80", "%E2%82%AC"},
                      // Characters outside code page 936 go out as
                      // themselves, never as "%3F".
                      EncodeCase{"emoji", "\x94\x39\xFC\x36", "%F0%9F%98%80"},
                      EncodeCase{"extension_b", "\x95\x32\x83\x37", "%F0%A0%80%8B"},
                      EncodeCase{"a_umlaut", "\x81\x30\x87\x32", "%C3%84"},
                      EncodeCase{"stops_at_nul", std::string("a\0b", 3), "a"},
                      EncodeCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ansi_to_utf8 stops at the first NUL, so a\0b gives a. cp936 turns a UTF-8 literal into code page
// 936 input.
TEST(AnsiToUtf8, ConvertsUpToFirstNul) {
    EXPECT_EQ(ansi_to_utf8("abc"), "abc");
    EXPECT_EQ(ansi_to_utf8(""), "");
    EXPECT_EQ(ansi_to_utf8(cp936("已发布")), "已发布");
    EXPECT_EQ(ansi_to_utf8(std::string("a\0b", 3)), "a");
}

// In this direction the NUL and everything after it are kept.
TEST(Utf8ToAnsi, KeepsEveryCharacterAndNul) {
    EXPECT_EQ(utf8_to_ansi("\xE4\xB8\xAD"), "\xD6\xD0");
    EXPECT_EQ(utf8_to_ansi("abc"), "abc");
    EXPECT_EQ(utf8_to_ansi(""), "");
    EXPECT_EQ(utf8_to_ansi("a\xF0\x9F\x98\x80"
                           "b\xE4\xB8\xAD"),
              "a\x94\x39\xFC\x36"
              "b\xD6\xD0");
    EXPECT_EQ(utf8_to_ansi(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(utf8_to_ansi("e\xCC\x81"), "\xA8\xA6");  // composed before conversion
    // Malformed UTF-8 reads as U+FFFD, which is kept like any other character.
    EXPECT_EQ(utf8_to_ansi("a\xFF"
                           "b"),
              "a\x84\x31\xA4\x37"
              "b");
}

// The example a user of the service wrote: every character comes back out of the text.
TEST(Utf8ToAnsi, ReportedPostSurvivesTheRoundTrip) {
    // Passes only if every character typed comes back unchanged after going to code page 936 and
    // back.
    const std::string typed = "早安☀️👍🏻 𠀋 Ä €";
    EXPECT_EQ(ansi_to_utf8(utf8_to_ansi(typed)), typed);
    EXPECT_EQ(url_encode_utf8(utf8_to_ansi("👍")), "%F0%9F%91%8D");
}

}  // namespace
