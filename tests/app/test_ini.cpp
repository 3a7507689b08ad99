// Private-profile reading and writing on strings and files, and the password seal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "app/ini.h"
#include "app/secret.h"
#include "text/text_rules.h"

namespace fs = std::filesystem;
using namespace pushdesk;

namespace {

struct FindCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::optional<std::string> expected;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

std::string gbk(const char* utf8) {
    return cp936(utf8);
}

class FindValue : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindValue, ReadsAsPrivateProfile) {
    const FindCase& c = GetParam();
    EXPECT_EQ(ini::find_value(c.content, c.section, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindValue,
    ::testing::Values(
        FindCase{"plain", "[s]\r\nk=v\r\n", "s", "k", "v"},
        FindCase{"names ignore ascii case", "[SeC]\nKEY=v", "sEc", "key", "v"},
        FindCase{"blanks trimmed", "  [ s ]  \n \t k \t=  v w \t\n", "s", "k", "v w"},
        FindCase{"double quotes stripped", "[s]\nk=\" v \"\n", "s", "k", " v "},
        FindCase{"single quotes stripped", "[s]\nk='v'\n", "s", "k", "v"},
        FindCase{"unmatched quotes kept", "[s]\nk=\"v'\n", "s", "k", "\"v'"},
        FindCase{"lone quote kept", "[s]\nk=\"\n", "s", "k", "\""},
        FindCase{"empty value", "[s]\nk=\n", "s", "k", ""},
        FindCase{"value keeps later equals signs", "[s]\nk=a=b\n", "s", "k", "a=b"},
        FindCase{"missing key", "[s]\nother=v\n", "s", "k", std::nullopt},
        FindCase{"missing section", "[t]\nk=v\n", "s", "k", std::nullopt},
        FindCase{"key of another section", "[t]\nk=1\n[s]\nj=2\n", "s", "k", std::nullopt},
        FindCase{"first section and key win", "[s]\nk=1\nk=2\n[s]\nk=3\n", "s", "k", "1"},
        FindCase{"commented key is no key", "[s]\n;k=1\nk=2\n", "s", "k", "2"},
        FindCase{"code page 936 names", gbk("[配置名]\r\nname=张三\r\n"), gbk("配置名"), "name",
                 gbk("张三")},
        // 0x41 and 0x61 are valid trail bytes: folding them would merge two characters.
        FindCase{"trail bytes are not folded", "[\x81\x41]\nk=v\n", "\x81\x61", "k", std::nullopt},
        FindCase{"bare CR line ends", "[s]\rk=v\r", "s", "k", "v"},
        FindCase{"empty content", "", "s", "k", std::nullopt}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(FindValue, CutsLongValuesToTheBuffer) {
    const std::string value(20000, 'x');
    const auto found = ini::find_value("[s]\nk=" + value + "\n", "s", "k");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 10239u);
    // The cut comes after quotes are stripped.
    const auto quoted = ini::find_value("[s]\nk=\"" + value + "\"\n", "s", "k");
    EXPECT_EQ(quoted->front(), 'x');
    EXPECT_EQ(quoted->size(), 10239u);
}

TEST(SetValue, ReplacesInPlaceAndKeepsEverythingElse) {
    const std::string before = "; top\n[a]\nx=1\n[S]\n  K = old ; not a comment\nz=2\r\n[b]\ny=3";
    EXPECT_EQ(ini::set_value(before, "s", "k", "new"),
              "; top\n[a]\nx=1\n[S]\nk=new\r\nz=2\r\n[b]\ny=3");
}

TEST(SetValue, NewKeysFollowTheLastEntryInWriteOrder) {
    std::string content = "[s]\nk=1\n; trailing comment\n\n\n[t]\nk=2\n";
    content = ini::set_value(content, "s", "a", "x");
    content = ini::set_value(content, "S", "b", "");
    EXPECT_EQ(content, "[s]\nk=1\n; trailing comment\na=x\r\nb=\r\n\n\n[t]\nk=2\n");
}

TEST(SetValue, MissingSectionIsAppended) {
    EXPECT_EQ(ini::set_value("", "s", "k", "v"), "[s]\r\nk=v\r\n");
    EXPECT_EQ(ini::set_value("[t]\nk=2", "s", "k", "v"), "[t]\nk=2\r\n[s]\r\nk=v\r\n");
    EXPECT_EQ(ini::set_value("[s]", "s", "k", "v"), "[s]\r\nk=v\r\n");
}

TEST(SetValue, WrittenValuesReadBack) {
    std::string content;
    for (const char* key : {"name", "pw", "aid", "time"}) {
        content = ini::set_value(content, gbk("配置名"), key, std::string(key) + gbk("值"));
    }
    EXPECT_EQ(content, gbk("[配置名]\r\nname=name值\r\npw=pw值\r\naid=aid值\r\ntime=time值\r\n"));
    EXPECT_EQ(ini::find_value(content, gbk("配置名"), "AID"), "aid" + gbk("值"));
}

class IniFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/pushdesk-ini-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = (dir_ / "post.ini").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(IniFile, MissingFileReadsTheFallbackAndWriteCreatesIt) {
    EXPECT_EQ(ini::read_value(path_, "s", "k", "def"), "def");
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "v"));
    EXPECT_EQ(content(), "[s]\r\nk=v\r\n");
    EXPECT_EQ(ini::read_value(path_, "s", "k", "def"), "v");
    EXPECT_EQ(ini::read_value(path_, "s", "other", "def"), "def");
}

TEST_F(IniFile, WriteKeepsModeAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "1"));
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "2"));
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(content(), "[s]\r\nk=2\r\n");
}

TEST_F(IniFile, UnwritableFolderFailsQuietly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "1"));
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(ini::write_value(path_, "s", "k", "2"));
    EXPECT_EQ(content(), "[s]\r\nk=1\r\n");
}

class Secret : public IniFile {
  protected:
    void SetUp() override {
        IniFile::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        old_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        IniFile::TearDown();
    }
    std::optional<std::string> old_;
};

TEST_F(Secret, SealsAndOpensWithAPrivateKey) {
    const std::string plain = gbk("口令 with = and ; and \"quotes\"");
    const auto sealed = secret::seal(plain);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(secret::is_sealed(*sealed));
    EXPECT_EQ(sealed->find(plain), std::string::npos);
    EXPECT_EQ(sealed->find_first_of("\r\n\0", 0), std::string::npos);
    EXPECT_EQ(secret::open(*sealed), plain);
    EXPECT_NE(secret::seal(plain), sealed);  // a fresh nonce every time
    EXPECT_EQ(secret::open(*secret::seal("")), "");

    EXPECT_EQ(secret::key_path(), (dir_ / "pushdesk" / "secret.key").string());
    EXPECT_EQ(fs::status(secret::key_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(secret::key_path()), 32u);
}

TEST_F(Secret, DamagedOrForeignValuesDoNotOpen) {
    const std::string sealed = *secret::seal("pw");
    std::string flipped = sealed;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(secret::open(flipped), std::nullopt);
    EXPECT_EQ(secret::open(std::string(secret::mark) + "!!"), std::nullopt);
    EXPECT_EQ(secret::open(std::string(secret::mark)), std::nullopt);
    EXPECT_EQ(secret::open("plain"), std::nullopt);
    EXPECT_FALSE(secret::is_sealed("plain$pdsk1$"));

    fs::remove(secret::key_path());  // another account's key
    ASSERT_TRUE(secret::seal("x"));
    EXPECT_EQ(secret::open(sealed), std::nullopt);
}

TEST_F(Secret, ShortKeyFileIsRefused) {
    fs::create_directories(dir_ / "pushdesk");
    std::ofstream(secret::key_path()) << "short";
    EXPECT_EQ(secret::seal("pw"), std::nullopt);
}

}  // namespace
