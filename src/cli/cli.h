// `pushdesk check | run | history`: the program without its window.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/program_mode.h"

namespace pushdesk::cli {

// What the command line takes from the build and the process; tests supply their own.
struct Environment {
    std::string service_host;           // host[:port]
    std::filesystem::path program_dir;  // the program's own folder
    // Portable: post.ini and the post workbook in program_dir. Installed: post.ini in the
    // user's configuration folder, the workbook in the folder remembered there.
    ProgramMode mode = ProgramMode::portable;
    std::filesystem::path settings_file;  // empty: none (locate_user_files said why)
    std::string mode_description;         // the second line of --version
    std::filesystem::path journal_path;   // empty: no journal (locate_user_files said why)
    std::string version;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::optional<bool> terminal;          // progress line or log lines; default: isatty
    std::optional<std::uint64_t> step_ms;  // a countdown step's length (tests shorten it)
    std::function<std::int64_t()> now_ms;  // wall clock for planned times
    // The least time between posts; tests that run a timed sheet on the real clock shorten it.
    std::optional<std::chrono::seconds> min_gap;
};

// Decides the mode from env.program_dir, sets the settings file and env.journal_path by
// the per-user folder rule, and says on env.err, once, which of the user's files
// (settings, journal, sealing key, cookies) cannot be kept and why; their paths stay
// empty then.
void locate_user_files(Environment& env, const FolderCheck& may_make_files = may_make_files_in);

// The whole command line; returns the exit status: 0 fine, 1 something to fix or a post
// not accepted, else a sysexits.h status (docs/cli.md). A run stopped by SIGTERM or SIGINT
// does not return: the process dies of the signal once its records are complete.
int main(const std::vector<std::string>& args, const Environment& env);

// Whether these arguments ask for the command line rather than the window.
bool wants_command_line(int argc, char** argv);

// The command line with the build's service host and version and the user's files
// located: what the entry starts when it is given arguments.
int run_command_line(int argc, char* argv[]);

}  // namespace pushdesk::cli
