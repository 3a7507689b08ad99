// The per-user folder rule over a table of environments, and the folders it makes.
#include "base/user_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "scoped_env.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace pushdesk;
using pushdesk::testing::ScopedEnv;

namespace {

using Value = std::optional<std::string>;
// nullopt means the variable is absent, which the rule treats apart from a set but empty ""
// (compare home_only with xdg_empty_falls_back).
const Value unset = std::nullopt;

// An expectation starting with "/" is the path; any other is a part of the error.
struct RuleCase {
    // Becomes the test's name suffix and its printed form.
    const char* name;
    Value home, xdg_config, xdg_data, xdg_runtime;
    // Even in "nothing_set" the runtime expectation is a path, /tmp/pushdesk-runtime-<uid> with
    // the uid 1000 the test sets.
    const char* config;
    const char* data;
    const char* runtime;
};

// gtest calls this to print the parameter, so a failure shows the case's name rather than the
// struct's bytes.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderRule : public ::testing::TestWithParam<RuleCase> {};

// Checks one result both ways: on success the error must be empty, and on failure the path must be
// empty and the error must contain the expectation as a substring.
void expect(const UserPath& found, const char* expected, const char* what) {
    SCOPED_TRACE(what);
    // For example, "/home/u/.config" is compared as a path, while "HOME is empty" is looked for
    // inside the error.
    if (expected[0] == '/') {
        // ASSERT returns from this helper only, so the test goes on to the next folder kind; the
        // streamed error shows why no path was found.
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found.path(), fs::path(expected));
        EXPECT_EQ(found.error(), "");
    } else {
        // The streamed path shows what was found where an error was expected.
        ASSERT_FALSE(found) << found.path();
        EXPECT_EQ(found.path(), fs::path());
        EXPECT_NE(found.error().find(expected), std::string::npos) << found.error();
        // What is missing stays missing below it, never a path relative to the start.
        EXPECT_FALSE(found / "pushdesk");
        EXPECT_EQ((found / "pushdesk").path(), fs::path());
    }
}

TEST_P(FolderRule, GivesThePathOrWhyThereIsNone) {
    const RuleCase& c = GetParam();
    user_dirs::Environment env;
    env.home = c.home;
    env.xdg_config_home = c.xdg_config;
    env.xdg_data_home = c.xdg_data;
    env.xdg_runtime_dir = c.xdg_runtime;
    // The uid appears only in the runtime fallback path.
    env.uid = 1000;
    expect(user_dirs::config_home(env), c.config, "config");
    expect(user_dirs::data_home(env), c.data, "data");
    expect(user_dirs::runtime_dir(env), c.runtime, "runtime");
}

// The lambda names each instance after its case, so every name must stay letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Environments, FolderRule,
    ::testing::Values(
        RuleCase{"home_only", "/home/u", unset, unset, unset, "/home/u/.config",
                 "/home/u/.local/share", "/tmp/pushdesk-runtime-1000"},
        RuleCase{"home_with_trailing_slash", "/home/u/", unset, unset, unset, "/home/u/.config",
                 "/home/u/.local/share", "/tmp/pushdesk-runtime-1000"},
        RuleCase{"xdg_absolute_wins", "/home/u", "/cfg", "/dat", "/run/user/1000", "/cfg", "/dat",
                 "/run/user/1000"},
        RuleCase{"xdg_empty_falls_back", "/home/u", "", "", "", "/home/u/.config",
                 "/home/u/.local/share", "/tmp/pushdesk-runtime-1000"},
        RuleCase{"xdg_relative_is_ignored", "/home/u", "cfg", "./dat", "run", "/home/u/.config",
                 "/home/u/.local/share", "/tmp/pushdesk-runtime-1000"},
        RuleCase{"xdg_root_is_ignored", "/home/u", "/", "//", "/", "/home/u/.config",
                 "/home/u/.local/share", "/tmp/pushdesk-runtime-1000"},
        RuleCase{"xdg_without_home", unset, "/cfg", "/dat", "/run/user/1000", "/cfg", "/dat",
                 "/run/user/1000"},
        RuleCase{"nothing_set", unset, unset, unset, unset,
                 "configuration: XDG_CONFIG_HOME is not set and HOME is not set",
                 "data: XDG_DATA_HOME is not set and HOME is not set",
                 "/tmp/pushdesk-runtime-1000"},
        RuleCase{"home_empty", "", unset, unset, unset, "HOME is empty", "HOME is empty",
                 "/tmp/pushdesk-runtime-1000"},
        RuleCase{"home_relative", "home/u", unset, unset, unset,
                 "HOME is not an absolute path (\"home/u\")",
                 "HOME is not an absolute path (\"home/u\")", "/tmp/pushdesk-runtime-1000"},
        RuleCase{"home_is_root", "/", unset, unset, unset, "HOME is the root folder",
                 "HOME is the root folder", "/tmp/pushdesk-runtime-1000"},
        RuleCase{"both_relative", "h", "c", "d", unset,
                 "XDG_CONFIG_HOME is not an absolute path (\"c\") and HOME",
                 "XDG_DATA_HOME is not an absolute path (\"d\") and HOME",
                 "/tmp/pushdesk-runtime-1000"},
        RuleCase{"xdg_empty_home_unset", unset, "", "", unset, "XDG_CONFIG_HOME is empty",
                 "XDG_DATA_HOME is empty", "/tmp/pushdesk-runtime-1000"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relative XDG_CONFIG_HOME falls back to HOME/.config, while an absolute XDG_DATA_HOME is used
// as it is; both gain a "pushdesk" folder.
TEST(FolderRule, ReadsTheProcessEnvironment) {
    const ScopedEnv home("HOME", "/home/someone");
    const ScopedEnv config("XDG_CONFIG_HOME", "relative");
    const ScopedEnv data("XDG_DATA_HOME", "/data/of/someone");
    EXPECT_EQ(user_dirs::config_folder().path(), "/home/someone/.config/pushdesk");
    EXPECT_EQ(user_dirs::data_folder().path(), "/data/of/someone/pushdesk");
    // With HOME also gone, configuration has nothing usable left, but data still has its absolute
    // XDG_DATA_HOME.
    const ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_FALSE(user_dirs::config_folder());
    EXPECT_TRUE(user_dirs::data_folder());
}

class Folders : public ::testing::Test {
  protected:
    // lstat reports a link's own mode rather than its target's, and the mask keeps the permission
    // and set-id bits; a missing path gives 0, which fails any 0700 check.
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // temp_ is declared before dir_ and so is built first, which lets dir_ read its path.
    pushdesk::testing::TempFolder temp_{"pushdesk-dirs"};
    fs::path dir_ = temp_.path();
};

TEST_F(Folders, MissingFoldersAreMadePrivateAndExistingOnesKept) {
    // 0750 on the existing parent shows afterwards that make_folders left it untouched.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(user_dirs::make_folders(dir_ / "a" / "b" / "c"));
    for (const fs::path& made : {dir_ / "a", dir_ / "a" / "b", dir_ / "a" / "b" / "c"}) {
        EXPECT_EQ(mode_of(made), 0700u) << made;
    }
    EXPECT_EQ(mode_of(dir_), 0750u);  // there before: left as it was
    EXPECT_TRUE(user_dirs::make_folders(dir_ / "a" / "b"));

    std::ofstream(dir_ / "file") << "x";
    // Cleared first, so the check sees only the errno this call sets.
    errno = 0;
    EXPECT_FALSE(user_dirs::make_folders(dir_ / "file"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(user_dirs::make_folders(dir_ / "file" / "below"));
}

TEST_F(Folders, APrivateFolderIsOnlyOneNobodyElseCanEnter) {
    EXPECT_TRUE(user_dirs::make_private_folder(dir_ / "new"));
    EXPECT_EQ(mode_of(dir_ / "new"), 0700u);

    fs::create_directory(dir_ / "open");
    // owner_all plus others_exec is 0701: others may enter, so the folder is refused with EPERM.
    fs::permissions(dir_ / "open", fs::perms::owner_all | fs::perms::others_exec);
    errno = 0;
    EXPECT_FALSE(user_dirs::make_private_folder(dir_ / "open"));
    EXPECT_EQ(errno, EPERM);

    // A link to a private folder could be swapped for a link elsewhere.
    fs::create_directory_symlink(dir_ / "new", dir_ / "link");
    EXPECT_FALSE(user_dirs::make_private_folder(dir_ / "link"));

    // Only root can give a folder another owner, so this case runs only as root; the copy takes
    // 0700 from "new" and is still refused for its owner.
    if (::geteuid() == 0) {
        fs::create_directory(dir_ / "theirs", dir_ / "new");
        ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(user_dirs::make_private_folder(dir_ / "theirs"));
    }
}

}  // namespace
