#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "text/codepage_tables.h"
#include "text/text_rules.h"

using namespace pushdesk;

namespace {

std::string data_path(const std::string& name) {
    return std::string(PUSHDESK_TEXT_TEST_DATA) + "/" + name;
}

std::string bytes_from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::u16string units_from_hex(const std::string& hex) {
    std::u16string out;
    for (std::size_t i = 0; i + 3 < hex.size(); i += 4) {
        out.push_back(static_cast<char16_t>(std::stoi(hex.substr(i, 4), nullptr, 16)));
    }
    return out;
}

std::string hex_of(std::u16string_view units) {
    std::string out;
    char buf[8];
    for (char16_t u : units) {
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

std::string hex_of(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(b));
        out += buf;
    }
    return out;
}

std::vector<std::vector<std::string>> read_vectors(const std::string& name) {
    std::ifstream in(data_path(name));
    EXPECT_TRUE(in.good()) << "missing " << data_path(name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string f;
        while (fields >> f) row.push_back(f);
        rows.push_back(row);
    }
    return rows;
}

std::string strip_star(std::string s) {
    if (!s.empty() && s.back() == '*') s.pop_back();
    return s;
}

struct ReviewedRow {
    std::string plain;
    std::string composed;
    std::string reason;
};

// Rows where the program now keeps a character that the platform turned into "?" or a
// look-alike; each row's reason is explained in data/README.md.
std::map<std::string, ReviewedRow> read_reviewed(const std::string& name) {
    std::map<std::string, ReviewedRow> out;
    for (const auto& row : read_vectors(name)) {
        EXPECT_EQ(row.size(), 6u);
        if (row.size() == 6) out[row[0]] = {row[3], row[4], row[5]};
    }
    return out;
}

// Reference vectors recorded from the platform's own conversion functions. None of them
// holds a complete four-byte sequence, so every row must decode as it did on the platform.
TEST(Cp936Decode, MatchesPlatformReference) {
    const auto rows = read_vectors("mb936.txt");
    ASSERT_GT(rows.size(), 3000u);
    int failures = 0;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 2u);
        const std::string got = hex_of(cp936_to_utf16(bytes_from_hex(row[0])));
        if (got != row[1] && ++failures <= 20) {
            ADD_FAILURE() << "bytes " << row[0] << ": got " << got << ", want " << row[1];
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(Cp936Encode, MatchesPlatformReferenceExceptReviewedRows) {
    const auto rows = read_vectors("wc936.txt");
    const auto reviewed = read_reviewed("wc936_reviewed.txt");
    ASSERT_GT(rows.size(), 7800u);
    ASSERT_GT(reviewed.size(), 4000u);
    int failures = 0;
    std::size_t reviewed_seen = 0;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 4u);
        const std::u16string in = units_from_hex(row[0]);
        std::string want_plain = strip_star(row[1]);
        std::string want_composed = strip_star(row[2]);
        const auto r = reviewed.find(row[0]);
        if (r != reviewed.end()) {
            ++reviewed_seen;
            // A reviewed row changes only what the platform could not keep exactly: its
            // no-best-fit column used the default character, and the new bytes read back
            // as the very characters that went in.
            EXPECT_TRUE(!row[3].empty() && row[3].back() == '*') << row[0];
            EXPECT_NE(r->second.plain, want_plain) << row[0];
            EXPECT_EQ(cp936_to_utf16(bytes_from_hex(r->second.plain)), in) << row[0];
            want_plain = r->second.plain;
            want_composed = r->second.composed;
        }
        const std::string plain = hex_of(utf16_to_cp936(in));
        const std::string composed = hex_of(utf16_to_cp936_composed(in));
        if (plain != want_plain && ++failures <= 20) {
            ADD_FAILURE() << "units " << row[0] << ": got " << plain << ", want " << want_plain;
        }
        if (composed != want_composed && ++failures <= 20) {
            ADD_FAILURE() << "units " << row[0] << " composed: got " << composed << ", want "
                          << want_composed;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(reviewed_seen, reviewed.size()) << "reviewed rows that match no vector";
}

TEST(Cp936Decode, LeadByteRules) {
    EXPECT_EQ(cp936_to_utf16("\x81"), u"?");  // lead at the end
    EXPECT_EQ(cp936_to_utf16(std::string("\x81\0a", 3)), std::u16string(u"?\0a", 3));
    EXPECT_EQ(cp936_to_utf16("\x81\x0A"
                             "b"),
              u"?b");  // unmapped pair consumed
    EXPECT_EQ(cp936_to_utf16("\xD6\xD0"), u"中");
    EXPECT_EQ(cp936_to_utf16("\x80"), u"\u20AC");
    EXPECT_EQ(cp936_to_utf16("\xFF"), u"\uF8F5");
    EXPECT_EQ(cp936_to_utf16(""), u"");
}

TEST(Cp936Encode, CharactersOutsideTheCodePageKeepTheirFourByteForm) {
    struct Case {
        const char* name;
        std::u16string in;
        std::string want;
    };
    const Case cases[] = {
        {"emoji", u"a😀b",
         "a\x94\x39\xFC\x36"
         "b"},
        {"extension_b_ideograph", u"𠀋", "\x95\x32\x83\x37"},
        {"accented_capital_not_a_look_alike", u"Ä", "\x81\x30\x87\x32"},
        {"euro_keeps_its_single_byte", u"€", "\x80"},
        {"default_ignorable_kept", u"\u200B", "\x81\x36\xA4\x37"},
        {"platform_gap_arrows", u"\uFFE9", "\x84\x31\xA2\x37"},
        {"moved_two_byte_form", u"\u1E3F", "\x81\x35\xF4\x37"},
        {"private_use_of_the_code_page_stays", u"\uE7C7", "\xA8\xBC"},
        {"last_scalar", u"\U0010FFFF", "\xE3\x32\x9A\x35"},
        {"lone_surrogates_only_become_question_marks",
         u"\xD83D"
         "x\xDE00",
         "?x?"},
        {"reversed_pair", std::u16string{0xDC00, 0xD800}, "??"},
        {"nul_kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"chinese", u"中文", "\xD6\xD0\xCE\xC4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_of(utf16_to_cp936(c.in)), hex_of(c.want)) << c.name;
        EXPECT_EQ(hex_of(utf16_to_cp936_composed(c.in)), hex_of(c.want)) << c.name;
    }
}

TEST(Cp936Encode, CompositeCheckComposesOnlyIntoExactCharacters) {
    // e + combining acute composes to é, which the code page has (A8 A6).
    EXPECT_EQ(utf16_to_cp936_composed(u"e\u0301"), "\xA8\xA6");
    EXPECT_EQ(utf8_to_cp936_composed("e\xCC\x81"), "\xA8\xA6");
    // Without the check both characters are kept, the mark as its four-byte form.
    EXPECT_EQ(utf16_to_cp936(u"e\u0301"), "e\x81\x30\xBC\x37");
    // Á only has a look-alike (á), so A and the mark both stay.
    EXPECT_EQ(utf16_to_cp936_composed(u"A\u0301"), "A\x81\x30\xBC\x37");
    // One level only: the second mark is not folded into the composed character.
    EXPECT_EQ(utf16_to_cp936_composed(u"e\u0301\u0301"), "\xA8\xA6\x81\x30\xBC\x37");
    // Singleton decompositions are not applied: the Angstrom sign stays itself.
    EXPECT_EQ(utf16_to_cp936_composed(u"\u212B"), utf16_to_cp936(u"\u212B"));
    // A supplementary base never composes into the code page.
    EXPECT_EQ(utf16_to_cp936_composed(u"😀\u0301"), "\x94\x39\xFC\x36\x81\x30\xBC\x37");
    EXPECT_EQ(utf16_to_cp936_composed(u""), "");
}

TEST(Cp936Decode, FourByteSequences) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string want;
    };
    const Case cases[] = {
        {"emoji", "\x94\x39\xFC\x36", u"😀"},
        {"first_bmp", "\x81\x30\x81\x30", u"\u0080"},
        {"moved_form", "\x81\x35\xF4\x37", u"\u1E3F"},
        {"past_the_bmp_range", "\x84\x31\xA5\x30", u"?"},
        {"between_bmp_and_planes", "\x8F\x39\xFE\x39", u"?"},
        {"past_u10ffff", "\xE3\x32\x9A\x36", u"?"},
        {"last_possible", "\xFE\x39\xFE\x39", u"?"},
        {"incomplete_three_bytes", "\x81\x30\x81", u"??"},
        {"incomplete_bad_last", "\x81\x30\x81\x41", u"?\u4E04"},
        {"pair_then_four", "\xD6\xD0\x95\x32\x83\x37", u"中𠀋"},
        {"nul_breaks_a_sequence", std::string("\x81\x30\0\x30", 4),
         std::u16string(u"?\0"
                        u"0",
                        3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_of(cp936_to_utf16(c.in)), hex_of(c.want)) << c.name;
        EXPECT_EQ(cp936_to_utf8(c.in), utf16_to_utf8(c.want)) << c.name;
    }
}

// Every scalar value goes into the text and back through UTF-16 and UTF-8 unchanged, as one
// character: its exact code page 936 bytes, or a four-byte sequence.
TEST(RoundTrip, EveryScalarValue) {
    struct Range {
        const char* name;
        char32_t first;
        char32_t last;
    };
    const Range ranges[] = {
        {"ascii", 0x0001, 0x007F},
        {"bmp_below_surrogates", 0x0080, 0xD7FF},
        {"bmp_above_surrogates", 0xE000, 0xFFFF},
        {"supplementary_planes", 0x10000, 0x10FFFF},
    };
    constexpr char32_t kBlock = 4096;
    for (const Range& r : ranges) {
        for (char32_t from = r.first; from <= r.last; from += kBlock) {
            const char32_t to = std::min<char32_t>(r.last, from + kBlock - 1);
            std::u16string units;
            for (char32_t c = from; c <= to; ++c) {
                if (c < 0x10000) {
                    units.push_back(static_cast<char16_t>(c));
                } else {
                    units.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
                    units.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
                }
            }
            const std::string text = utf16_to_cp936(units);
            // One character of the text per scalar value; nothing became "?".
            std::size_t count = 0;
            std::size_t question_marks = 0;
            for (std::size_t pos = 0; pos < text.size(); ++count) {
                const std::size_t len = char_length_at(text, pos);
                if (len == 1 && text[pos] == '?') ++question_marks;
                pos += len;
            }
            const std::string where = std::string(r.name) + " from " + std::to_string(from);
            EXPECT_EQ(count, to - from + 1) << where;
            EXPECT_EQ(question_marks, (from <= U'?' && U'?' <= to) ? 1u : 0u) << where;
            EXPECT_EQ(cp936_to_utf16(text), units) << where;
            const std::string utf8 = utf16_to_utf8(units);
            EXPECT_EQ(cp936_to_utf8(text), utf8) << where;
            EXPECT_EQ(utf8_to_utf16(utf8), units) << where;
            EXPECT_EQ(utf8_to_cp936(utf8), text) << where;
        }
    }
}

TEST(RoundTrip, MixedTextKeepsEveryCharacter) {
    const std::string utf8 = "早安☀️👍🏻 𠀋 Ä € 👨‍👩‍👧 e\xCC\x81";
    const std::string text = utf8_to_cp936_composed(utf8);
    // The composite check turns e + mark into é; everything else comes back as it went in.
    EXPECT_EQ(cp936_to_utf8(text), "早安☀️👍🏻 𠀋 Ä € 👨‍👩‍👧 é");
    EXPECT_EQ(text.find('?'), std::string::npos);
}

// The straight UTF-8 paths must read malformed input exactly as the ICU converter does.
TEST(Utf8, StraightPathsAgreeWithTheConverterOnAnyBytes) {
    const std::string cases[] = {
        "a\xFF"
        "b",
        "\xC0\x80",
        "\xED\xA0\x80\xED\xB0\x80",
        "\xF4\x90\x80\x80",
        "\xF0\x9F\x98",
        "\xE4\xB8",
        "\xE4\xB8\xAD\x80\xBF",
        "\xF8\x88\x80\x80\x80",
        "e\xCC",
        "e\xCC\x81\xCC\x81",
        std::string("\0\xE4\0", 3),
    };
    for (const std::string& c : cases) {
        EXPECT_EQ(hex_of(utf8_to_cp936_composed(c)),
                  hex_of(utf16_to_cp936_composed(utf8_to_utf16(c))))
            << hex_of(c);
        EXPECT_EQ(hex_of(utf8_to_cp936(c)), hex_of(utf16_to_cp936(utf8_to_utf16(c)))) << hex_of(c);
    }
    std::mt19937 random(936);
    const unsigned char alphabet[] = {0x00, 0x41, 0x65, 0x80, 0x81, 0x8F, 0x9F, 0xA0, 0xBF,
                                      0xC2, 0xCC, 0xDF, 0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4,
                                      0xF5, 0xFF, 0x30, 0x39, 0xD6, 0xD0, 0xA1};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& b : bytes) b = static_cast<char>(alphabet[random() % sizeof alphabet]);
        ASSERT_EQ(hex_of(utf8_to_cp936_composed(bytes)),
                  hex_of(utf16_to_cp936_composed(utf8_to_utf16(bytes))))
            << hex_of(bytes);
        ASSERT_EQ(cp936_to_utf8(bytes), utf16_to_utf8(cp936_to_utf16(bytes))) << hex_of(bytes);
    }
}

TEST(Utf8, MalformedInputBecomesReplacementAndContinues) {
    EXPECT_EQ(utf8_to_utf16("a\xFF"
                            "b"),
              u"a\uFFFD"
              "b");
    EXPECT_EQ(utf8_to_utf16("\xE4\xB8\xAD"), u"中");
    EXPECT_EQ(utf8_to_utf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(utf16_to_utf8(u"中"), "\xE4\xB8\xAD");
    EXPECT_EQ(utf16_to_utf8(u""), "");
}

}  // namespace

// The tables compiled into the program are the ones ICU gives on this machine: a stale or
// mis-written generated file would show here before any text goes wrong.
TEST(CodepageTables, BuiltInTablesEqualTheOnesBuiltFromIcu) {
    auto fresh = std::make_unique<pushdesk::codepage::Tables>();
    pushdesk::codepage::build_tables_from_icu(*fresh);
    const auto& built_in = pushdesk::codepage::built_in_tables();
    EXPECT_TRUE(built_in.pairs == fresh->pairs);
    EXPECT_TRUE(built_in.singles == fresh->singles);
    EXPECT_TRUE(built_in.fours == fresh->fours);
    EXPECT_TRUE(built_in.unit_bytes == fresh->unit_bytes);
    EXPECT_TRUE(built_in.unit_info == fresh->unit_info);
    // A few entries by hand, so two equal but empty tables cannot pass.
    EXPECT_EQ(built_in.pairs[0xB0A1], u'啊');
    EXPECT_EQ(built_in.unit_bytes[u'啊'], 0xA1B0U);
    EXPECT_EQ(built_in.unit_info[u'啊'] & pushdesk::codepage::kLengthMask, 2);
    EXPECT_EQ(built_in.unit_info[0x0301] & pushdesk::codepage::kCombinesBack,
              pushdesk::codepage::kCombinesBack);
}

// Where GB18030 gives a character a two-byte form that code page 936 gives to a private-use
// character, the character takes that private-use character's GB18030 four-byte form, so
// both survive. These are the only four-byte forms that are not GB18030's own.
TEST(CodepageTables, PrivateFourByteFormsStandInForCollidingPairs) {
    using pushdesk::codepage::kLengthMask;
    const auto& t = pushdesk::codepage::built_in_tables();
    const auto gb = pushdesk::codepage::open_converter("gb18030");
    const auto gb18030_of = [&](char16_t u) {
        char out[8];
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(gb.get());
        const UChar in = u;
        const int n = ucnv_fromUChars(gb.get(), out, sizeof out, &in, 1, &status);
        return U_SUCCESS(status) ? std::string(out, static_cast<std::size_t>(n)) : std::string();
    };
    int count = 0;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || (t.unit_info[c] & kLengthMask) != 4) continue;
        const std::u16string u(1, static_cast<char16_t>(c));
        const std::string text = pushdesk::utf16_to_cp936(u);
        const std::string own = gb18030_of(u[0]);
        if (own == text) continue;
        ++count;
        const std::string where = "U+" + hex_of(std::u16string_view(u));
        ASSERT_EQ(own.size(), 2u) << where;
        const std::u16string holder = pushdesk::cp936_to_utf16(own);
        ASSERT_EQ(holder.size(), 1u) << where;
        EXPECT_TRUE(holder[0] >= 0xE000 && holder[0] <= 0xF8FF) << where;
        EXPECT_EQ(hex_of(gb18030_of(holder[0])), hex_of(text)) << where;
        EXPECT_EQ(pushdesk::cp936_to_utf16(text), u) << where;
    }
    EXPECT_EQ(count, 81);
}
