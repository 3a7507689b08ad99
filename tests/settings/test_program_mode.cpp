// The two modes: which one a program folder gives, where post.ini then lies, and the
// workbook folder kept in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ordinary_user.h"
#include "scoped_env.h"
#include "settings/ini.h"
#include "settings/program_mode.h"
#include "settings/settings_file.h"
#include "temp_folder.h"
#include "text/text_rules.h"

namespace fs = std::filesystem;
using namespace pushdesk;
using pushdesk::testing::as_ordinary_user;
using pushdesk::testing::ScopedEnv;
using pushdesk::testing::TempFolder;

namespace {

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Beside { nothing, file, dangling_link, folder };

struct ModeCase {
    const char* name;
    Beside settings_beside;
    bool may_make_files;
    ProgramMode expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecideMode : public ::testing::TestWithParam<ModeCase> {};

// The access check is handed in: root may write into any folder, so a locked folder can
// only be had this way when the tests run as root.
TEST_P(DecideMode, FromWhatLiesBesideTheProgramAndTheFoldersRights) {
    const ModeCase& c = GetParam();
    TempFolder program("pushdesk-mode");
    const fs::path ini = program.path() / "post.ini";
    switch (c.settings_beside) {
        case Beside::nothing:
            break;
        case Beside::file:
            std::ofstream(ini) << "[x]\r\n";
            break;
        case Beside::dangling_link:
            fs::create_symlink(program.path() / "elsewhere.ini", ini);
            break;
        case Beside::folder:
            fs::create_directory(ini);
            break;
    }
    std::vector<fs::path> asked;
    const ProgramMode mode = decide_mode(program.path(), [&](const fs::path& folder) {
        asked.push_back(folder);
        return c.may_make_files;
    });
    EXPECT_EQ(mode, c.expected) << mode_name(mode);
    for (const auto& folder : asked) EXPECT_EQ(folder, program.path());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DecideMode,
    ::testing::Values(
        ModeCase{"writable_folder_is_portable", Beside::nothing, true, ProgramMode::portable},
        ModeCase{"locked_folder_is_installed", Beside::nothing, false, ProgramMode::installed},
        ModeCase{"settings_beside_a_locked_program_stay_portable", Beside::file, false,
                 ProgramMode::portable},
        ModeCase{"a_link_named_post_ini_counts", Beside::dangling_link, false,
                 ProgramMode::portable},
        ModeCase{"anything_named_post_ini_counts", Beside::folder, false, ProgramMode::portable},
        ModeCase{"settings_beside_a_writable_program", Beside::file, true, ProgramMode::portable}),
    [](const auto& info) { return std::string(info.param.name); });

// The real check, as an ordinary user (the test runs as root in CI, where every folder is
// writable and an installed program would run in portable mode).
TEST(DecideModeForReal, ALockedFolderOfAnOrdinaryUserGivesInstalledMode) {
    TempFolder root("pushdesk-mode-real");
    const fs::path locked = root.path() / "bin";
    const fs::path open = root.path() / "portable";
    fs::create_directories(locked);
    fs::create_directories(open);
    EXPECT_TRUE(as_ordinary_user(root.path(), [&]() -> std::string {
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const ProgramMode in_locked = decide_mode(locked);
        const ProgramMode in_open = decide_mode(open);
        fs::permissions(locked, fs::perms::owner_all);
        if (in_locked != ProgramMode::installed) return "a locked folder gave portable mode";
        if (in_open != ProgramMode::portable) return "a writable folder gave installed mode";
        return {};
    }));
}

TEST(SettingsFileFor, BesideTheProgramOrInTheUsersConfigurationFolder) {
    user_dirs::Environment env;
    env.home = "/home/u";
    EXPECT_EQ(settings_file_for(ProgramMode::portable, "/opt/pd", env).path(), "/opt/pd/post.ini");
    EXPECT_EQ(settings_file_for(ProgramMode::installed, "/usr/bin", env).path(),
              "/home/u/.config/pushdesk/post.ini");
    env.xdg_config_home = "/cfg";
    EXPECT_EQ(settings_file_for(ProgramMode::installed, "/usr/bin", env).path(),
              "/cfg/pushdesk/post.ini");
    // Without a configuration folder there is no file, never one in the program's folder.
    env = {};
    const UserPath none = settings_file_for(ProgramMode::installed, "/usr/bin", env);
    EXPECT_FALSE(none);
    EXPECT_NE(none.error().find("HOME is not set"), std::string::npos) << none.error();
    EXPECT_NE(describe_mode(ProgramMode::installed, "/usr/bin", none).find("not kept"),
              std::string::npos);
}

class InstalledSettings : public ::testing::Test {
  protected:
    std::string section() const { return cp936("配置名"); }
    TempFolder temp_{"pushdesk-installed"};
    fs::path root_ = temp_.path();
    ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (root_ / "data").string()};
    fs::path ini_ = root_ / "config" / "pushdesk" / "post.ini";
};

// The first save of an installed copy makes its private folder; the four values and the
// remembered folder live side by side, and neither write disturbs the other.
TEST_F(InstalledSettings, FirstSaveMakesThePrivateFolderAndKeepsTheRememberedFolder) {
    const std::string path = settings_file_for(ProgramMode::installed, "/usr/bin").path().string();
    ASSERT_EQ(path, ini_.string());
    ASSERT_TRUE(remember_workbook_folder(path, root_ / "书"));
    struct stat info {};
    ASSERT_EQ(::stat(ini_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    SettingsValues values;
    values.name = cp936("张三");
    values.pw = "secret";
    values.aid = "7";
    values.time = "3";
    ASSERT_TRUE(write_settings_file(path, values));
    const SettingsValues back = read_settings_file(path);
    EXPECT_EQ(back.name, values.name);
    EXPECT_EQ(back.pw, "secret");
    EXPECT_EQ(back.time, "3");
    EXPECT_EQ(back.workbook_folder, root_ / "书");
    // The file holds the folder in its own code page, as a user's editor shows the rest.
    EXPECT_NE(file_text(ini_).find("lastdir=" + cp936((root_ / "书").string())), std::string::npos)
        << file_text(ini_);
    ASSERT_TRUE(remember_workbook_folder(path, "/srv/posts"));
    EXPECT_EQ(read_settings_file(path).name, values.name);
    EXPECT_EQ(read_settings_file(path).workbook_folder, "/srv/posts");
}

struct FolderCase {
    const char* name;
    std::string folder;
    bool kept;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class RememberedFolder : public InstalledSettings,
                         public ::testing::WithParamInterface<FolderCase> {};

// A folder is kept only when it comes back whole; a name that would break the line or
// lose a byte on the way leaves the old value, so no name can add keys of its own.
TEST_P(RememberedFolder, IsKeptOnlyWhenItComesBackWhole) {
    const FolderCase& c = GetParam();
    const std::string path = ini_.string();
    ASSERT_TRUE(remember_workbook_folder(path, "/old"));
    EXPECT_EQ(remember_workbook_folder(path, c.folder), c.kept);
    const SettingsValues back = read_settings_file(path);
    EXPECT_EQ(back.workbook_folder, c.kept ? fs::path(c.folder) : fs::path("/old"));
    EXPECT_EQ(back.pw, "");
    EXPECT_EQ(ini::read_value(path, cp936("配置名"), "pw", "<none>"), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Names, RememberedFolder,
                         ::testing::Values(FolderCase{"plain", "/home/u/Documents", true},
                                           FolderCase{"chinese", "/home/u/文档/发帖", true},
                                           FolderCase{"outside_code_page_936", "/home/u/😀/ß", true},
                                           FolderCase{"equals_and_semicolon", "/srv/a=b;c", true},
                                           FolderCase{"line_break_with_a_key", "/tmp/x\r\npw=plain",
                                                      false},
                                           FolderCase{"trailing_blank", "/tmp/x ", false},
                                           FolderCase{"trailing_tab", "/tmp/x\t", false},
                                           FolderCase{"quotes_inside", "/tmp/\"x\"", true},
                                           FolderCase{"not_utf8", "/tmp/\xff\xfe", false},
                                           FolderCase{"relative", "books", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An existing post.ini beside a locked program keeps the program portable: it is read
// there, a save rewrites it in place (the folder takes no new file), and a read-only one
// is left alone without a copy appearing in the user's folder.
TEST(PortableBesideALockedProgram, ReadsThereAndSavesByTheFilesOwnRules) {
    TempFolder root("pushdesk-locked-program");
    const fs::path program = root.path() / "bin";
    fs::create_directories(program);
    const fs::path ini = program / "post.ini";
    std::ofstream(ini, std::ios::binary) << cp936("[配置名]\r\nname=甲\r\ntime=4\r\n");
    const ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "config").string());
    const ScopedEnv data("XDG_DATA_HOME", (root.path() / "data").string());
    EXPECT_TRUE(as_ordinary_user(root.path(), [&]() -> std::string {
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);
        std::string fault;
        const ProgramMode mode = decide_mode(program);
        const std::string path = settings_file_for(mode, program).path().string();
        SettingsValues values = read_settings_file(path);
        struct stat before {};
        ::stat(ini.c_str(), &before);
        values.aid = "99";
        const bool saved = write_settings_file(path, values);
        struct stat after {};
        ::stat(ini.c_str(), &after);
        fs::permissions(ini, fs::perms::owner_read);
        values.aid = "100";
        const bool saved_read_only = write_settings_file(path, values);
        fs::permissions(program, fs::perms::owner_all);
        if (mode != ProgramMode::portable) return "the settings beside it gave installed mode";
        if (path != ini.string()) return "settings read from " + path;
        if (values.name != cp936("甲") || values.time != "4") return "the file was not read";
        if (!saved || after.st_ino != before.st_ino) return "not saved in place";
        if (saved_read_only) return "a read-only post.ini was written";
        if (read_settings_file(path).aid != "99") return "the save did not land";
        if (fs::exists(root.path() / "config" / "pushdesk" / "post.ini")) {
            return "a second post.ini appeared in the configuration folder";
        }
        return {};
    }));
}

}  // namespace
