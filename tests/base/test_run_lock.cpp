// The run lock: one holder per account and host, a refused taker told who holds it, and
// nothing left behind by a holder that was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/run_lock.h"
#include "temp_folder.h"

namespace pushdesk {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(RunLock, OneHolderPerAccountAndHostAndTheRefusedOneLearnsWho) {
    TempFolder temp("runlock");
    const UserPath folder(temp.path() / "locks");
    {
        const RunLock first = RunLock::take(folder, "demo", "127.0.0.1:8360", "pushdesk run");
        ASSERT_EQ(first.state(), RunLock::State::held) << first.error();
        // flock belongs to the open file, so a second take in this process is refused too.
        const RunLock second = RunLock::take(folder, "demo", "127.0.0.1:8360", "pushdesk window");
        EXPECT_EQ(second.state(), RunLock::State::busy);
        EXPECT_EQ(second.holder(), std::to_string(::getpid()) + " pushdesk run");
        // Another account, or the same one on another host, runs alongside.
        EXPECT_EQ(RunLock::take(folder, "other", "127.0.0.1:8360", "x").state(),
                  RunLock::State::held);
        EXPECT_EQ(RunLock::take(folder, "demo", "127.0.0.1:8361", "x").state(),
                  RunLock::State::held);
        struct stat info {};
        ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // Released with its holder: free again, and no stale name left in the file.
    const RunLock again = RunLock::take(folder, "demo", "127.0.0.1:8360", "pushdesk run");
    EXPECT_EQ(again.state(), RunLock::State::held);
}

TEST(RunLock, NoAccountNameSteersThePath) {
    TempFolder temp("runlock");
    const UserPath folder(temp.path() / "locks");
    for (const char* account : {"../../escape", "/etc/passwd", "a\nb", ""}) {
        SCOPED_TRACE(account);
        const RunLock lock = RunLock::take(folder, account, "h", "t");
        ASSERT_EQ(lock.state(), RunLock::State::held) << lock.error();
        EXPECT_EQ(lock.path().parent_path(), folder.path());
        EXPECT_TRUE(std::regex_match(lock.path().filename().string(),
                                     std::regex("run-[0-9a-f]{16}\\.lock")))
            << lock.path();
    }
    EXPECT_NE(RunLock::file_name("ab", "c"), RunLock::file_name("a", "bc"));
}

TEST(RunLock, ALinkOrFifoInItsPlaceIsRefusedWithoutWaiting) {
    TempFolder temp("runlock");
    const UserPath folder(temp.path() / "locks");
    ASSERT_TRUE(user_dirs::make_private_folder(folder.path()));
    const fs::path place = folder.path() / RunLock::file_name("demo", "h");
    const fs::path target = temp.path() / "target";
    std::ofstream(target) << "keep";

    fs::create_symlink(target, place);
    RunLock linked = RunLock::take(folder, "demo", "h", "t");
    EXPECT_EQ(linked.state(), RunLock::State::failed);
    EXPECT_NE(linked.error().find(place.string()), std::string::npos) << linked.error();
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

    fs::remove(place);
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    const RunLock fifo = RunLock::take(folder, "demo", "h", "t");
    EXPECT_EQ(fifo.state(), RunLock::State::failed);
    EXPECT_NE(fifo.error().find("not a file of this user"), std::string::npos) << fifo.error();

    const RunLock nowhere =
        RunLock::take(UserPath::missing("no folder for the user's data"), "demo", "h", "t");
    EXPECT_EQ(nowhere.state(), RunLock::State::failed);
    EXPECT_EQ(nowhere.error(), "no folder for the user's data");
}

TEST(RunLock, ASigkilledHolderFreesIt) {
    TempFolder temp("runlock");
    const UserPath folder(temp.path() / "locks");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const RunLock lock = RunLock::take(folder, "demo", "h", "pushdesk run");
        const char state = lock.state() == RunLock::State::held ? 'h' : 'x';
        [[maybe_unused]] auto n = ::write(ready[1], &state, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'h');

    const RunLock refused = RunLock::take(folder, "demo", "h", "t");
    EXPECT_EQ(refused.state(), RunLock::State::busy);
    EXPECT_EQ(refused.holder(), std::to_string(child) + " pushdesk run");

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(RunLock::take(folder, "demo", "h", "t").state(), RunLock::State::held);
}

TEST(RunLock, LivesInTheRuntimeFolderElseTheDataFolder) {
    user_dirs::Environment env;
    env.home = "/home/u";
    env.uid = 1000;
    EXPECT_EQ(user_dirs::lock_folder(env).path(), "/home/u/.local/share/pushdesk");
    env.xdg_runtime_dir = "relative";  // ignored, as the folder rule ignores it
    EXPECT_EQ(user_dirs::lock_folder(env).path(), "/home/u/.local/share/pushdesk");
    env.xdg_runtime_dir = "/run/user/1000";
    EXPECT_EQ(user_dirs::lock_folder(env).path(), "/run/user/1000/pushdesk");
    env.xdg_runtime_dir.reset();
    env.home.reset();
    EXPECT_FALSE(user_dirs::lock_folder(env)) << "never the /tmp fallback";
}

}  // namespace
}  // namespace pushdesk
