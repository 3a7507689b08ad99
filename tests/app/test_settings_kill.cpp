// A save killed at a random moment leaves either the old post.ini or the new one, never a
// mix of the two, and the next save clears what the killed one left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/ini.h"
#include "app/secret.h"
#include "app/settings.h"
#include "text/text_rules.h"

namespace fs = std::filesystem;
using namespace pushdesk;

namespace {

SettingsValues generation(long n) {
    const std::string tag = std::to_string(n);
    return {"user-" + tag, "pw-" + tag, "aid-" + tag, tag};
}

class SettingsKill : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/pushdesk-kill-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = (dir_ / "post.ini").string();
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::size_t leftovers() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind("post.ini.", 0) == 0) ++count;
        }
        return count;
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(SettingsKill, KilledSavesLeaveWholeFiles) {
    // The key exists first, so every generation's password is sealed with the same key.
    ASSERT_TRUE(write_settings_file(path_, generation(0)));
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delay_us(0, 15000);
    long first = 1;
    int mixed = 0;
    std::size_t most_leftovers = 0;
    for (int round = 0; round < 150; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (long n = first;; ++n) write_settings_file(path_, generation(n));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const SettingsValues found = read_settings_file(path_);
        const long n = std::atol(found.time.c_str());
        const SettingsValues expected = generation(n);
        if (found.name != expected.name || found.pw != expected.pw || found.aid != expected.aid ||
            found.time != expected.time) {
            ++mixed;
            ADD_FAILURE() << "round " << round << ": name=" << found.name << " pw=" << found.pw
                          << " aid=" << found.aid << " time=" << found.time;
        }
        most_leftovers = std::max(most_leftovers, leftovers());
        first += 100000;  // every round writes generations of its own
        if (mixed > 3) break;
    }
    // Each save clears the temporaries of earlier kills, so at most the one of the save
    // that was killed is ever there.
    EXPECT_LE(most_leftovers, 1u);
    ASSERT_TRUE(write_settings_file(path_, generation(7)));
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_EQ(read_settings_file(path_).pw, "pw-7");
}

}  // namespace
