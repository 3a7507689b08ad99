// Pieces the three commands share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/cli.h"
#include "posts/post_list.h"
#include "service/service.h"

namespace pushdesk::cli {

// Section "配置名" of post.ini beside the program (code page 936 values).
struct Settings {
    std::string name, password, aid, time;
    bool password_unreadable = false;  // sealed under another key
};
Settings read_settings(const std::filesystem::path& program_dir);

// Whole minutes as the window reads its interval field: below 1 means 1.
int interval_minutes(const std::string& time_text);

std::string utf8(std::string_view cp936_text);
std::string cp936_from_utf8(std::string_view utf8_text);
std::string json_string(std::string_view utf8_text);
std::string local_time(std::int64_t unix_ms, const char* format = "%Y-%m-%d %H:%M");
// The same into a buffer of the caller, for a line per row without a string per row.
void local_time(std::int64_t unix_ms, const char* format, char (&out)[64]);

// The rows of the workbook as the window imports them; nullopt when it cannot be read.
struct Workbook {
    std::filesystem::path path;
    std::vector<std::vector<std::string>> rows;  // four cells per row, code page 936
};
std::optional<Workbook> load_workbook(const std::optional<std::string>& argument,
                                      const Environment& env, std::string& error);

PostKind row_kind(const std::vector<std::string>& cells);

void print(std::FILE* file, const std::string& text);

// Fingerprints the journal shows accepted for this account on this host (empty when there
// is no journal; one that cannot be read is reported on env.err).
std::unordered_set<std::string> accepted_fingerprints(const Environment& env,
                                                      const Settings& settings);

struct CheckOptions {
    std::optional<std::string> workbook;
    std::optional<int> interval;
    bool json = false;
};
struct RunOptions {
    std::optional<std::string> workbook;
    std::optional<int> interval;
    bool skip_published = false;
    bool dry_run = false;
};
struct HistoryOptions {
    std::optional<std::string> since;
    std::optional<std::string> account;
    bool json = false;
};

int check_command(const CheckOptions& options, const Environment& env);
int run_command(const RunOptions& options, const Environment& env);
int history_command(const HistoryOptions& options, const Environment& env);

}  // namespace pushdesk::cli
