// A save killed at a random moment leaves either the old post.ini or the new one, never a
// mix of the two, and the next save clears what the killed one left behind. The same holds
// for a post.ini written in place, once the next load has undone a cut write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "base/in_place.h"
#include "ordinary_user.h"
#include "scoped_env.h"
#include "settings/ini.h"
#include "settings/secret.h"
#include "settings/settings_file.h"
#include "temp_folder.h"
#include "text/text_rules.h"

namespace fs = std::filesystem;
using namespace pushdesk;
using namespace pushdesk::testing;  // the temporary folder, the environment, nobody

namespace {

SettingsValues generation(long n) {
    const std::string tag = std::to_string(n);
    return {"user-" + tag, "pw-" + tag, "aid-" + tag, tag, false, {}, {}, {}, {}};
}

// Values whose length changes from one generation to the next, so that a torn write in
// place shifts every line after them.
SettingsValues uneven_generation(long n) {
    const std::string tag = std::to_string(n);
    return {"user-" + tag + std::string(static_cast<std::size_t>(n % 7), 'n'), "pw-" + tag,
            "aid-" + tag + std::string(static_cast<std::size_t>(n % 3), 'a'), tag, false, {}, {}, {}, {}};
}

bool same(const SettingsValues& a, const SettingsValues& b) {
    return a.name == b.name && a.pw == b.pw && a.aid == b.aid && a.time == b.time;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Kills a child running `work` after `delay`.
template <typename Work>
void kill_after(std::chrono::microseconds delay, Work work) {
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

class SettingsKill : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1); }
    std::size_t leftovers() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind("post.ini.", 0) == 0) ++count;
        }
        return count;
    }
    TempFolder temp_{"pushdesk-kill"};
    fs::path dir_ = temp_.path();
    std::string path_ = (dir_ / "post.ini").string();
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
        kill_after(std::chrono::microseconds(delay_us(random)), [&] {
            for (long n = first;; ++n) write_settings_file(path_, generation(n));
        });

        const SettingsValues found = read_settings_file(path_);
        const long n = std::atol(found.time.c_str());
        if (!same(found, generation(n))) {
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

// post.ini in a folder the user may not write, with 1 MiB of other sections after ours:
// saves go in place. Kills land during the write and during the next load's undoing of a
// cut write; every load after them finds the old file or the new one, byte for byte whole.
TEST_F(SettingsKill, KilledInPlaceSavesOfALargeFileLoadWhole) {
    const fs::path program = dir_ / "program";
    const fs::path keep = dir_ / "data" / "pushdesk";
    fs::create_directories(program);
    fs::create_directories(keep);
    fs::create_directories(dir_ / "config");
    const ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "data").string());
    const std::string path = (program / "post.ini").string();
    const std::string section = cp936("配置名");
    std::string others;
    for (int i = 0; others.size() < (1u << 20); ++i) {
        others += "[other" + std::to_string(i) +
                  "]\r\nline=" + std::string(60, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    std::ofstream(path, std::ios::binary)
        << "[" << section << "]\r\nname=\r\npw=\r\naid=\r\ntime=\r\n"
        << others;

    EXPECT_TRUE(as_ordinary_user(dir_, [&]() -> std::string {
        if (!write_settings_file(path, uneven_generation(0))) return "first save failed";
        const auto marker = in_place::kept_files(path, keep.string())->marker;
        struct stat before {};
        ::stat(path.c_str(), &before);
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);
        std::mt19937 random(20261217);
        std::uniform_int_distribution<int> write_us(0, 100000);  // a save takes tens of ms
        std::uniform_int_distribution<int> load_us(0, 3000);
        std::string faults;
        int cut = 0;
        long first = 1;
        for (int round = 0; round < 150 && faults.size() < 600; ++round, first += 100000) {
            kill_after(std::chrono::microseconds(write_us(random)), [&] {
                for (long n = first;; ++n) write_settings_file(path, uneven_generation(n));
            });
            if (fs::exists(marker)) ++cut;
            // Every other round the load that undoes the cut write is killed too.
            if (round % 2 == 1) {
                kill_after(std::chrono::microseconds(load_us(random)),
                           [&] { read_settings_file(path); });
            }
            const SettingsValues found = read_settings_file(path);
            const std::string text = file_text(path);
            const auto raw = ini::find_values(text, section, {"name", "pw", "aid", "time"});
            const std::string whole = "[" + section + "]\r\nname=" + raw[0].value_or("") +
                                      "\r\npw=" + raw[1].value_or("") +
                                      "\r\naid=" + raw[2].value_or("") +
                                      "\r\ntime=" + raw[3].value_or("") + "\r\n" + others;
            const std::string at = "round " + std::to_string(round) + ": ";
            if (text != whole) faults += at + "the file is torn\n";
            if (!same(found, uneven_generation(std::atol(found.time.c_str())))) {
                faults += at + "values of two saves: " + found.name + " " + found.time + "\n";
            }
            if (fs::exists(marker)) faults += at + "the load left the cut write waiting\n";
        }
        struct stat after {};
        ::stat(path.c_str(), &after);
        fs::permissions(program, fs::perms::owner_all);
        if (after.st_ino != before.st_ino)
            faults += "the file was replaced, not written in place\n";
        // Without kills inside the write this test would prove nothing.
        if (cut == 0) faults += "no kill landed inside a write in place\n";
        std::fprintf(stderr, "%d of 150 kills cut a write in place\n", cut);
        return faults;
    }));
}

}  // namespace
