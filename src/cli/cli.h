// `pushdesk check | run | history`: the program without its window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pushdesk::cli {

// What the command line takes from the build and the process; tests supply their own.
struct Environment {
    std::string service_host;           // host[:port]
    std::filesystem::path program_dir;  // where post.ini and the post workbook lie
    std::filesystem::path journal_path;
    std::string version;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::optional<bool> terminal;          // progress line or log lines; default: isatty
    std::optional<std::uint64_t> step_ms;  // a countdown step's length (tests shorten it)
    std::function<std::int64_t()> now_ms;  // wall clock for planned times
};

// The whole command line; returns the exit status (0 fine, 1 something to fix or a
// failed post, 2 could not start / bad arguments).
int main(const std::vector<std::string>& args, const Environment& env);

// Whether these arguments ask for the command line rather than the window.
bool wants_command_line(int argc, char** argv);

}  // namespace pushdesk::cli
