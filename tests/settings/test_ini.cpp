// Private-profile reading and writing on strings and files, and the password seal.
#include "settings/ini.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <ostream>
#include <vector>

#include "cut_write.h"
#include "ordinary_user.h"
#include "scoped_env.h"
#include "settings/secret.h"
#include "temp_folder.h"
#include "text/text_rules.h"

namespace fs = std::filesystem;
using namespace pushdesk;
using pushdesk::testing::as_ordinary_user;
using pushdesk::testing::ScopedEnv;
using pushdesk::testing::TempFolder;

namespace {

// One row of the find_value table: the text searched, the section and key asked for, and the
// result wanted, where nullopt means the key must be reported missing, which is not the same as an
// empty value.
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

// Turns a UTF-8 literal into code page 936 bytes through cp936, so cases can be written readably
// while the reader still sees the bytes it will meet in real files.
std::string gbk(const char* utf8) {
    return cp936(utf8);
}

// Parameterised fixture: each FindCase becomes its own test, named by the sanitised case name from
// the generator below.
class FindValue : public ::testing::TestWithParam<FindCase> {};

// Compares whole optionals, so the "empty value" case (yields "") and the "missing key" case
// (yields nullopt) are told apart.
TEST_P(FindValue, ReadsAsPrivateProfile) {
    const FindCase& c = GetParam();
    EXPECT_EQ(ini::find_value(c.content, c.section, c.key), c.expected);
}

// Built when the cases are listed, not at static initialisation (gbk needs the tables).
std::vector<FindCase> find_cases() {
    // Worked trim: "  [ s ]  " gives section s, " \t k \t" gives key k and "  v w \t" gives "v w",
    // keeping the inner blank; in the quote cases only a matching pair of the same kind is
    // removed.
    return {{"plain", "[s]\r\nk=v\r\n", "s", "k", "v"},
            {"names ignore ascii case", "[SeC]\nKEY=v", "sEc", "key", "v"},
            {"blanks trimmed", "  [ s ]  \n \t k \t=  v w \t\n", "s", "k", "v w"},
            {"double quotes stripped", "[s]\nk=\" v \"\n", "s", "k", " v "},
            {"single quotes stripped", "[s]\nk='v'\n", "s", "k", "v"},
            {"unmatched quotes kept", "[s]\nk=\"v'\n", "s", "k", "\"v'"},
            {"lone quote kept", "[s]\nk=\"\n", "s", "k", "\""},
            {"empty value", "[s]\nk=\n", "s", "k", ""},
            {"value keeps later equals signs", "[s]\nk=a=b\n", "s", "k", "a=b"},
            {"missing key", "[s]\nother=v\n", "s", "k", std::nullopt},
            {"missing section", "[t]\nk=v\n", "s", "k", std::nullopt},
            {"key of another section", "[t]\nk=1\n[s]\nj=2\n", "s", "k", std::nullopt},
            {"first section and key win", "[s]\nk=1\nk=2\n[s]\nk=3\n", "s", "k", "1"},
            {"commented key is no key", "[s]\n;k=1\nk=2\n", "s", "k", "2"},
            {"code page 936 names", gbk("[配置名]\r\nname=张三\r\n"), gbk("配置名"), "name",
             gbk("张三")},
            // 0x41 and 0x61 are valid trail bytes: folding them would merge two characters.
            {"trail bytes are not folded", "[\x81\x41]\nk=v\n", "\x81\x61", "k", std::nullopt},
            {"bare CR line ends", "[s]\rk=v\r", "s", "k", "v"},
            {"empty content", "", "s", "k", std::nullopt}};
}

// gtest test names may hold only letters, digits and underscores, so every other character of the
// case name becomes '_', e.g. "names ignore ascii case" turns into "names_ignore_ascii_case"; the
// case names must stay distinct after this.
INSTANTIATE_TEST_SUITE_P(Cases, FindValue, ::testing::ValuesIn(find_cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        // isalnum on a negative char is undefined, so the byte is widened as unsigned char first.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

// A 20000-byte value comes back as exactly 10239 bytes, so over-long values are cut rather than
// rejected.
TEST(FindValue, CutsLongValuesToTheBuffer) {
    const std::string value(20000, 'x');
    const auto found = ini::find_value("[s]\nk=" + value + "\n", "s", "k");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 10239u);
    // The cut comes after quotes are stripped.
    const auto quoted = ini::find_value("[s]\nk=\"" + value + "\"\n", "s", "k");
    // If the cut came first the closing quote would be lost and, as an unmatched quote, the
    // opening one kept, so front() would be '"'; an 'x' here shows the quotes were stripped before
    // the cut.
    EXPECT_EQ(quoted->front(), 'x');
    EXPECT_EQ(quoted->size(), 10239u);
}

TEST(SetValue, ReplacesInPlaceAndKeepsEverythingElse) {
    const std::string before = "; top\n[a]\nx=1\n[S]\n  K = old ; not a comment\nz=2\r\n[b]\ny=3";
    // Section "S" matches "s" and " K " matches k after trimming; the whole old line, including
    // the " ; not a comment" tail that belongs to the value, is replaced by "k=new" with a CR LF
    // end, while every other line keeps its own ending.
    EXPECT_EQ(ini::set_value(before, "s", "k", "new"),
              "; top\n[a]\nx=1\n[S]\nk=new\r\nz=2\r\n[b]\ny=3");
}

// A new key goes after the last key or comment line of its section, ahead of the blank lines; the
// second write, naming the section "S", still finds [s] and puts b after a, and an empty value is
// written as "b=".
TEST(SetValue, NewKeysFollowTheLastEntryInWriteOrder) {
    std::string content = "[s]\nk=1\n; trailing comment\n\n\n[t]\nk=2\n";
    content = ini::set_value(content, "s", "a", "x");
    content = ini::set_value(content, "S", "b", "");
    EXPECT_EQ(content, "[s]\nk=1\n; trailing comment\na=x\r\nb=\r\n\n\n[t]\nk=2\n");
}

TEST(SetValue, MissingSectionIsAppended) {
    // The three cases cover empty content, content whose last line has no line end (a CR LF is
    // added before the new section) and a bare header with no line end, which gets one before the
    // key.
    EXPECT_EQ(ini::set_value("", "s", "k", "v"), "[s]\r\nk=v\r\n");
    EXPECT_EQ(ini::set_value("[t]\nk=2", "s", "k", "v"), "[t]\nk=2\r\n[s]\r\nk=v\r\n");
    EXPECT_EQ(ini::set_value("[s]", "s", "k", "v"), "[s]\r\nk=v\r\n");
}

// Four keys written one after another into a section that does not exist yet; the read with "AID"
// shows keys match without regard to ASCII case even when the section name is code page 936.
TEST(SetValue, WrittenValuesReadBack) {
    std::string content;
    for (const char* key : {"name", "pw", "aid", "time"}) {
        content = ini::set_value(content, gbk("配置名"), key, std::string(key) + gbk("值"));
    }
    EXPECT_EQ(content, gbk("[配置名]\r\nname=name值\r\npw=pw值\r\naid=aid值\r\ntime=time值\r\n"));
    EXPECT_EQ(ini::find_value(content, gbk("配置名"), "AID"), "aid" + gbk("值"));
}

// Each test gets a fresh temporary folder with post.ini inside it, and a data home pointed into
// that folder.
class IniFile : public ::testing::Test {
  protected:
    // Read in binary so the CR LF endings the writer produces are compared byte for byte.
    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Where a write in place keeps its copy of the old file: the pushdesk folder under the data
    // home set below.
    fs::path keep_folder() const { return dir_ / "data" / "pushdesk"; }
    TempFolder temp_{"pushdesk-ini"};
    // Members are initialised in declaration order: dir_ needs temp_, and path_ and data_home_
    // need dir_, so moving these lines up would read them before they exist.
    fs::path dir_ = temp_.path();
    std::string path_ = (dir_ / "post.ini").string();
    // The copies kept by writes in place go here, never to the user's own folder.
    ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
};

TEST_F(IniFile, MissingFileReadsTheFallbackAndWriteCreatesIt) {
    // A missing file or missing key yields the given fallback; the first write creates the file
    // with the section and key.
    EXPECT_EQ(ini::read_value(path_, "s", "k", "def"), "def");
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "v"));
    EXPECT_EQ(content(), "[s]\r\nk=v\r\n");
    EXPECT_EQ(ini::read_value(path_, "s", "k", "def"), "v");
    EXPECT_EQ(ini::read_value(path_, "s", "other", "def"), "def");
}

TEST_F(IniFile, WriteKeepsModeAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "1"));
    // Mode 0640 is set between the two writes; the second must keep it, and a folder holding one
    // entry shows no temporary file was left beside the ini.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "2"));
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(content(), "[s]\r\nk=2\r\n");
}

// Same read as content() but for any path.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(IniFile, WritableFileInUnwritableFolderIsSavedInPlace) {
    // Runs as an ordinary user because root can write into a read-only folder, and the test
    // depends on the folder refusing new files.
    EXPECT_TRUE(as_ordinary_user(dir_, [this]() -> std::string {
        if (!ini::write_value(path_, "s", "k", "first value")) return "first save failed";
        struct stat before {};
        ::stat(path_.c_str(), &before);
        // The keep folder lies under dir_, so it must exist before dir_ is locked, when it could
        // no longer be made.
        fs::create_directories(keep_folder());
        // With the folder read and search only, no temporary can be made beside the file, so the
        // save must rewrite the existing file; the inode check below confirms it.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        const bool saved = ini::write_values(path_, "s", {{"k", "2"}, {"j", "3"}});
        struct stat after {};
        ::stat(path_.c_str(), &after);
        const std::string text = file_text(path_);
        // No new file can be made there either: that save stays silent and false.
        const bool other = ini::write_value((dir_ / "other.ini").string(), "s", "k", "v");
        // Write access is restored before any early return so the temporary folder can still be
        // removed afterwards.
        fs::permissions(dir_, fs::perms::owner_all);
        if (!saved) return "the save into the locked folder failed";
        if (text != "[s]\r\nk=2\r\nj=3\r\n") return "file holds: " + text;
        if (after.st_ino != before.st_ino) return "the file was replaced, not written in place";
        if (other || fs::exists(dir_ / "other.ini")) return "a new file appeared";
        // The copy of the old file is gone once the new one is flushed.
        if (!fs::is_empty(keep_folder())) return "the kept copy was left behind";
        return {};
    }));
}

// A write in place needs a place for the copy of the old file; without one (no data
// folder by the user-folder rule, or one that cannot be made) the file stays as it was.
TEST_F(IniFile, InPlaceSaveWithoutAPlaceForTheCopyLeavesTheFile) {
    // Two saves that must both fail and leave "k=old": one with neither XDG_DATA_HOME nor HOME
    // set, one whose data home lies inside the locked folder.
    EXPECT_TRUE(as_ordinary_user(dir_, [this]() -> std::string {
        if (!ini::write_value(path_, "s", "k", "old")) return "first save failed";
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        std::string fault;
        {
            const ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
            const ScopedEnv no_home("HOME", std::nullopt);
            if (ini::write_value(path_, "s", "k", "without a data folder")) {
                fault = "saved without a data folder";
            }
        }
        {
            // Inside the locked folder: it cannot be made.
            const ScopedEnv locked("XDG_DATA_HOME", (dir_ / "data-in-locked-folder").string());
            if (ini::write_value(path_, "s", "k", "copy cannot be kept")) {
                fault = "saved without a copy";
            }
        }
        const std::string text = file_text(path_);
        // Restored before returning, for the same cleanup reason as in the test above.
        fs::permissions(dir_, fs::perms::owner_all);
        if (!fault.empty()) return fault;
        if (text != "[s]\r\nk=old\r\n") return "file holds: " + text;
        return {};
    }));
}

// A write in place that was cut leaves a torn file: the next read and the next save
// both start from the old file, whole.
TEST_F(IniFile, CutWriteInPlaceIsUndoneBeforeReadingOrSaving) {
    const std::string comment = ";" + std::string(4096, '-') + "\r\n";
    const std::string old_text = "[s]\r\nk=old\r\n" + comment + "tail=t\r\n";
    const std::string new_text = "[s]\r\nk=newer value\r\n" + comment + "tail=t\r\n";
    // The same torn file is set up twice, once followed by a read and once by a save, and each
    // must first put the old text back.
    for (const bool by_save : {false, true}) {
        SCOPED_TRACE(by_save ? "next save" : "next read");
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << old_text;
        ASSERT_TRUE(pushdesk::testing::cut_write_in_place(path_, new_text, keep_folder().string(),
                                                          old_text.size() + 4));
        ASSERT_NE(content(), old_text);  // torn
        if (by_save) {
            ASSERT_TRUE(ini::write_value(path_, "s", "j", "added"));
            // After the undo, j lands after tail=t, the last entry of [s], by the same rule as new
            // keys in set_value.
            EXPECT_EQ(content(), old_text + "j=added\r\n");
        } else {
            EXPECT_EQ(ini::read_value(path_, "s", "k"), "old");
            EXPECT_EQ(content(), old_text);
        }
        // The kept copy is used up once the old file is whole again.
        EXPECT_TRUE(fs::is_empty(keep_folder()));
    }
}

TEST_F(IniFile, SymlinkedFileIsWrittenAndTheLinkKept) {
    fs::create_directories(dir_ / "real");
    ASSERT_TRUE(ini::write_value((dir_ / "real" / "post.ini").string(), "s", "k", "old"));
    // The link holds a relative target, which must survive the write unchanged.
    fs::create_symlink("real/post.ini", path_);
    ASSERT_TRUE(ini::write_values(path_, "s", {{"k", "new"}, {"j", "x"}}));
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), "real/post.ini");
    EXPECT_EQ(file_text(dir_ / "real" / "post.ini"), "[s]\r\nk=new\r\nj=x\r\n");
    // The temporary was made beside the target, and nothing is left over anywhere.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);

    // A link to a link to a file that does not exist yet creates that file.
    fs::create_symlink("post.ini", dir_ / "real" / "hop.ini");
    // Chain: outer.ini leads to real/hop.ini, which leads to post.ini in real; with that target
    // removed, the write follows both links and creates it.
    fs::create_symlink(dir_ / "real" / "hop.ini", dir_ / "outer.ini");
    fs::remove(dir_ / "real" / "post.ini");
    ASSERT_TRUE(ini::write_value((dir_ / "outer.ini").string(), "s", "k", "made"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "outer.ini"));
    EXPECT_EQ(file_text(dir_ / "real" / "post.ini"), "[s]\r\nk=made\r\n");

    // A loop is no file: nothing is written.
    fs::create_symlink("loop_b", dir_ / "loop_a");
    fs::create_symlink("loop_a", dir_ / "loop_b");
    EXPECT_FALSE(ini::write_value((dir_ / "loop_a").string(), "s", "k", "v"));
}

TEST_F(IniFile, StaleTemporariesGoLiveOnesAndOtherFilesStay) {
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "1"));
    // A leftover named after the file plus ".save-" and six characters counts as stale and is
    // removed; "toolong" has seven, so that file and the backup and other-file names are left
    // alone.
    const fs::path stale = dir_ / "post.ini.save-a1B2c3";
    std::ofstream(stale) << "[s]\r\nk=half";
    const fs::path live = dir_ / "post.ini.save-zzzzzz";
    std::ofstream(live) << "being written";
    const int live_fd = ::open(live.c_str(), O_RDONLY);
    // Holding an exclusive flock makes this temporary look like one a running writer still owns,
    // so the cleanup must skip it.
    ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);  // a writer that is still running
    for (const char* name : {"post.ini.backup", "post.ini.save-toolong", "other.ini.save-a1B2c3"}) {
        std::ofstream(dir_ / name) << "keep";
    }
    ASSERT_TRUE(ini::write_value(path_, "s", "k", "2"));
    ::close(live_fd);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    for (const char* name : {"post.ini.backup", "post.ini.save-toolong", "other.ini.save-a1B2c3"}) {
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    }
    EXPECT_EQ(content(), "[s]\r\nk=2\r\n");
}

// A FIFO in the file's place would block the start for ever if it were opened to wait
// for a writer; if the read does block, the test unblocks it and fails.
TEST_F(IniFile, FifoReadsAsMissingWithoutWaiting) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // The read runs on another thread so a block can be seen rather than hanging the test.
    auto read = std::async(std::launch::async, [this] {
        return ini::read_values(path_, "s", {"k"}).front().value_or("<missing>");
    });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // A read-only open of a FIFO waits for a writer; opening and closing a write end releases
        // it so the test can fail instead of hanging.
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
        ADD_FAILURE() << "reading a FIFO blocked";
    }
    EXPECT_EQ(read.get(), "<missing>");
    // Saving is refused as well, and the FIFO is left in place.
    EXPECT_FALSE(ini::write_value(path_, "s", "k", "v"));
    EXPECT_TRUE(fs::is_fifo(path_));
}

#if !defined(__SANITIZE_ADDRESS__)
// 16 MiB of bare line ends before the section: read within three times the file's size
// (an address-space limit in a child process; the sanitizers reserve too much for it).
TEST_F(IniFile, HugeFileIsReadWithinThreeTimesItsSize) {
    // 16 << 20 is 16 MiB.
    constexpr std::size_t size = 16u << 20;
    {
        std::ofstream out(path_, std::ios::binary);
        out << std::string(size, '\n') << "[s]\r\nk=found\r\n";
    }
    // Forked so the address-space cap set below applies only to the child.
    const pid_t child = ::fork();
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first field of /proc/self/statm is the total size in pages; times the page size it
        // gives the bytes already mapped.
        const rlim_t in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::getpagesize());
        // Example: a 16 MiB file allows 48 MiB plus 32 MiB of slack above what is already in use;
        // a read needing more fails to allocate.
        const rlim_t limit = in_use + 3 * size + (32u << 20);
        const rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_AS, &cap);
        // "none" must come back nullopt; _exit reports the result without running the test
        // framework's exit handlers in the child.
        const auto values = ini::read_values(path_, "s", {"k", "none"});
        ::_exit(values[0] == std::optional<std::string>("found") && !values[1] ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

class Secret : public IniFile {
  protected:
    // Pointing the config home at dir_ puts the key at dir_/pushdesk/secret.key, as checked below.
    ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_.string()};
};

TEST_F(Secret, SealsAndOpensWithAPrivateKey) {
    // The plain text holds '=', ';' and quotes, which mean something in an ini line, plus code
    // page 936 bytes.
    const std::string plain = gbk("口令 with = and ; and \"quotes\"");
    const auto sealed = secret::seal(plain);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(secret::is_sealed(*sealed));
    EXPECT_EQ(sealed->find(plain), std::string::npos);
    // A sealed value must be storable as one ini value, so it may contain no line-break
    // characters.
    EXPECT_EQ(sealed->find_first_of("\r\n\0", 0), std::string::npos);
    EXPECT_EQ(secret::open(*sealed), plain);
    // Two seals of the same text must differ.
    EXPECT_NE(secret::seal(plain), sealed);  // a fresh nonce every time
    EXPECT_EQ(secret::open(*secret::seal("")), "");

    EXPECT_EQ(secret::key_path().path(), dir_ / "pushdesk" / "secret.key");
    // The key file must be 0600 and exactly 32 bytes.
    EXPECT_EQ(fs::status(secret::key_path().path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(secret::key_path().path()), 32u);
}

TEST_F(Secret, DamagedOrForeignValuesDoNotOpen) {
    const std::string sealed = *secret::seal("pw");
    std::string flipped = sealed;
    // Picking 'B' when the character is already 'A' makes sure the byte really changes.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(secret::open(flipped), std::nullopt);
    EXPECT_EQ(secret::open(std::string(secret::mark) + "!!"), std::nullopt);
    EXPECT_EQ(secret::open(std::string(secret::mark)), std::nullopt);
    EXPECT_EQ(secret::open("plain"), std::nullopt);
    EXPECT_FALSE(secret::is_sealed("plain$pdsk1$"));

    // Sealing after removal makes a new key, and values sealed under the old key no longer open.
    fs::remove(secret::key_path().path());  // another account's key
    ASSERT_TRUE(secret::seal("x"));
    EXPECT_EQ(secret::open(sealed), std::nullopt);
}

// Something other than a trusted key in the key's place: what it is, and how to plant it
// from a good key file of 32 bytes at `good`.
struct UntrustedKey {
    const char* name;
    std::function<void(const fs::path& key, const fs::path& good)> plant;
    fs::file_type kept_as;
    // Cases that set this are skipped unless the effective user is root, since only root can chown
    // a file to another user.
    bool needs_root = false;
};

void PrintTo(const UntrustedKey& c, std::ostream* os) {
    *os << c.name;
}

// Reuses the Secret fixture's temporary folder and config home, with one UntrustedKey per
// instance.
class SecretUntrustedKey : public Secret, public ::testing::WithParamInterface<UntrustedKey> {};

TEST_P(SecretUntrustedKey, IsMovedAsideAndANewKeyMade) {
    const UntrustedKey& c = GetParam();
    if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    const std::string sealed = *secret::seal("old password");
    const fs::path key = secret::key_path().path();
    const fs::path good = dir_ / "good.key";
    // The good key is moved aside so each plant starts with nothing in the key's place.
    fs::rename(key, good);
    c.plant(key, good);

    // Neither opening nor sealing may wait on what is there.
    auto opened = std::async(std::launch::async, [&] { return secret::open(sealed); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ::close(::open(key.c_str(), O_WRONLY | O_NONBLOCK));
        // Waits for the thread before failing, since its lambda refers to locals of this test.
        opened.get();
        FAIL() << "opening the key blocked";
    }
    EXPECT_EQ(opened.get(), std::nullopt);
    // Opening only reads: the key is moved aside by the save that needs a key.
    EXPECT_FALSE(fs::exists(fs::symlink_status(key.string() + ".bad")));
    const auto resealed = secret::seal("new password");
    ASSERT_TRUE(resealed);
    EXPECT_EQ(secret::open(*resealed), "new password");
    EXPECT_EQ(secret::open(sealed), std::nullopt);

    struct stat info {};
    ASSERT_EQ(::lstat(key.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // 07777 keeps the permission bits together with setuid, setgid and sticky, so any extra bit
    // fails the check.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_size, 32);
    EXPECT_EQ(fs::symlink_status(key.string() + ".bad").type(), c.kept_as);
    // The key folder holds only the new key and the ".bad" entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()),
              2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretUntrustedKey,
    ::testing::Values(
        UntrustedKey{"too_short",
                     [](const fs::path& key, const fs::path&) { std::ofstream(key) << "short"; },
                     fs::file_type::regular},
        UntrustedKey{"too_long",
                     [](const fs::path& key, const fs::path& good) {
                         fs::copy_file(good, key);
                         // Appending one byte makes the copy 33 bytes.
                         std::ofstream(key, std::ios::app) << "x";
                     },
                     fs::file_type::regular},
        UntrustedKey{"readable_by_others",
                     [](const fs::path& key, const fs::path& good) {
                         fs::copy_file(good, key);
                         fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
                     },
                     fs::file_type::regular},
        UntrustedKey{"read_only",
                     [](const fs::path& key, const fs::path& good) {
                         fs::copy_file(good, key);
                         fs::permissions(key, fs::perms::owner_read);
                     },
                     fs::file_type::regular},
        UntrustedKey{
            "symlink_to_a_good_key",
            [](const fs::path& key, const fs::path& good) { fs::create_symlink(good, key); },
            fs::file_type::symlink},
        UntrustedKey{
            "fifo",
            [](const fs::path& key, const fs::path&) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); },
            fs::file_type::fifo},
        UntrustedKey{"directory",
                     [](const fs::path& key, const fs::path&) { fs::create_directory(key); },
                     fs::file_type::directory},
        UntrustedKey{"another_users_file",
                     [](const fs::path& key, const fs::path& good) {
                         fs::copy_file(good, key);
                         // Uid and gid 65534 match the "nobody" account used in ordinary_user.h.
                         ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
                     },
                     fs::file_type::regular, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
