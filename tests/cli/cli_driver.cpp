// Not shipped: the command line as `pushdesk` runs it, pointed at a test simulator
// (PUSHDESK_TEST_SERVICE_HOST) with a program folder of the test's own and, when
// PUSHDESK_TEST_STEP_MS is set, countdown steps of that many milliseconds; with
// PUSHDESK_TEST_NOW_MS the planned times start at that instant instead of now, and with
// PUSHDESK_TEST_MIN_GAP_S posts may come that many seconds apart instead of a minute. With
// PUSHDESK_TEST_PROGRAM_DIR_LOCKED=1 the program folder counts as one the user may not
// write (as /usr/bin for an installed copy), whoever runs the test.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
    pushdesk::cli::Environment env;
    const char* host = std::getenv("PUSHDESK_TEST_SERVICE_HOST");
    const char* dir = std::getenv("PUSHDESK_TEST_PROGRAM_DIR");
    env.service_host = host ? host : "127.0.0.1:9";
    env.program_dir = dir ? dir : ".";
    env.version = "test";
    const char* locked = std::getenv("PUSHDESK_TEST_PROGRAM_DIR_LOCKED");
    if (locked != nullptr && std::string(locked) == "1") {
        pushdesk::cli::locate_user_files(env, [](const auto&) { return false; });
    } else {
        pushdesk::cli::locate_user_files(env);
    }
    if (const char* step = std::getenv("PUSHDESK_TEST_STEP_MS")) {
        env.step_ms = std::strtoull(step, nullptr, 10);
    }
    if (const char* now = std::getenv("PUSHDESK_TEST_NOW_MS")) {
        const auto fixed = static_cast<std::int64_t>(std::strtoll(now, nullptr, 10));
        env.now_ms = [fixed] { return fixed; };
    }
    if (const char* gap = std::getenv("PUSHDESK_TEST_MIN_GAP_S")) {
        env.min_gap = std::chrono::seconds(std::strtoll(gap, nullptr, 10));
    }
    if (const char* terminal = std::getenv("PUSHDESK_TEST_TERMINAL")) {
        env.terminal = std::string(terminal) == "1";
    }
    return pushdesk::cli::main(std::vector<std::string>(argv, argv + argc), env);
}
