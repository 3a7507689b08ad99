#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/codepage.h"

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

// Reference vectors recorded from the platform's own conversion functions.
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

TEST(Cp936Encode, MatchesPlatformReferenceWithAndWithoutCompositeCheck) {
    const auto rows = read_vectors("wc936.txt");
    ASSERT_GT(rows.size(), 7800u);
    int failures = 0;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 3u);
        const std::u16string in = units_from_hex(row[0]);
        const std::string plain = hex_of(utf16_to_cp936(in));
        const std::string composed = hex_of(utf16_to_cp936_composed(in));
        if (plain != strip_star(row[1]) && ++failures <= 20) {
            ADD_FAILURE() << "units " << row[0] << ": got " << plain << ", want " << row[1];
        }
        if (composed != strip_star(row[2]) && ++failures <= 20) {
            ADD_FAILURE() << "units " << row[0] << " composed: got " << composed << ", want "
                          << row[2];
        }
    }
    EXPECT_EQ(failures, 0);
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

TEST(Cp936Encode, UnmappableUnitsBecomeOneQuestionMarkEach) {
    EXPECT_EQ(utf16_to_cp936(u"a😀b"), "a??b");  // surrogate pair: two units, two "?"
    EXPECT_EQ(utf16_to_cp936(u"\u200B"), "?");  // default-ignorable is not dropped
    EXPECT_EQ(utf16_to_cp936(u"\uFFE9\uFFEE"), "??");
    EXPECT_EQ(utf16_to_cp936(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(utf16_to_cp936(u"中文"), "\xD6\xD0\xCE\xC4");
}

TEST(Cp936Encode, CompositeCheckIsOneLevelAndOnlyForMappedResults) {
    // e + combining acute composes to é, which the code page has (A8 A6).
    EXPECT_EQ(utf16_to_cp936_composed(u"e\u0301"), "\xA8\xA6");
    EXPECT_EQ(utf16_to_cp936(u"e\u0301"), "e?");
    // Singleton decompositions are not applied: the Angstrom sign stays itself.
    EXPECT_EQ(utf16_to_cp936_composed(u"\u212B"), utf16_to_cp936(u"\u212B"));
    EXPECT_EQ(utf16_to_cp936_composed(u""), "");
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
