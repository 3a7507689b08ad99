// Pieces the three commands share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "journal/journal.h"
#include "posts/post_list.h"
#include "service/planner.h"
#include "service/service.h"
#include "settings/settings_file.h"

namespace pushdesk::cli {

// post.ini of the mode (env.settings_file), read once per command; empty values without
// one.
SettingsValues read_settings(const Environment& env);

// Whole minutes as the window reads its interval field: below 1 means 1.
int interval_minutes(const std::string& time_text);

std::string utf8(std::string_view cp936_text);
std::string cp936_from_utf8(std::string_view utf8_text);
std::string local_time(std::int64_t unix_ms, const char* format = "%Y-%m-%d %H:%M");
// The planned times of a listing, one row after another: local_time's text for
// "%Y-%m-%d %H:%M", or with_zone "%Y-%m-%dT%H:%M:%S%z". strftime is asked only when the
// date or the zone's offset changes; the clock digits are written here.
class RowTimes {
  public:
    explicit RowTimes(bool with_zone) : with_zone_(with_zone) {}
    std::string_view operator()(std::int64_t unix_ms);

  private:
    bool with_zone_;
    int year_ = 0, month_ = -1, day_ = 0;  // of date_
    std::string date_;
    long offset_ = 0;  // tm_gmtoff and whether tm_isdst was known, of zone_
    bool dst_known_ = false, zone_made_ = false;
    std::string zone_;
    char out_[64];
};

// The workbook as the window imports it: `argument`, else the post workbook in the
// program's folder (portable) or in the folder remembered in post.ini (installed);
// nullopt when it cannot be read.
struct Workbook {
    std::filesystem::path path;
    // The imported list itself: its cells share the texts the reader kept (one text for a
    // shared string), so nothing here copies a cell. A run publishes from it directly.
    std::unique_ptr<PostList> list;
    int rows() const { return list->rows(); }
};
std::optional<Workbook> load_workbook(const std::optional<std::string>& argument,
                                      const Environment& env, const SettingsValues& settings,
                                      std::string& error);

// The three cells a post is made of, as views into the list (valid until it changes).
struct PostCells {
    std::string_view text1, text2, picture;
};
PostCells post_cells(const PostList& list, int row);
PostKind row_kind(const PostCells& cells);

// A command's output, written in pieces of about 64 KiB as it is made: no command holds its
// whole output, and none pays a write per line.
class Output {
  public:
    explicit Output(std::FILE* file);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    Output& operator<<(std::string_view text) {
        text_.append(text);
        return *this;
    }
    Output& operator<<(char c) {
        text_.push_back(c);
        return *this;
    }
    Output& operator<<(std::uint64_t number);
    Output& operator<<(int number);
    // printf's "%*d" / "%-*s" without a format to parse for every row.
    void padded(std::string_view text, std::size_t width, bool left);
    void padded(std::uint64_t number, std::size_t width);
    // Hands what has gathered to the file once it is a piece's worth; called between rows.
    void row_done() {
        if (text_.size() >= kPiece) write();
    }
    void flush();  // everything out, and the file flushed

  private:
    static constexpr std::size_t kPiece = 64 << 10;
    void write();
    std::FILE* file_;
    std::string text_;
};

// A line's priority as sd-daemon(3) numbers them.
enum class Priority { failure = 3, warning = 4, progress = 6 };

// Whether `file` is the stream JOURNAL_STREAM names (its device and inode): the journal
// then keeps each line with the priority from its "<N>" prefix, and its own time.
bool journal_stream(std::FILE* file);

// Writes `text` and flushes. To the journal's stream every line gets its priority prefix;
// without one given, a "pushdesk: warning: " line is a warning, any other "pushdesk: "
// line (the commands' errors) a failure, and the rest progress.
void print(std::FILE* file, const std::string& text);
void print(std::FILE* file, const std::string& text, Priority priority);

// Fingerprints the journal shows for this account on this host: accepted, and those whose
// status request went out with no answer and were never accepted.
struct JournalPrints {
    std::unordered_set<std::string> accepted, unknown;
};
// Empty when there is no journal; one that cannot be read is reported on env.err.
JournalPrints journal_prints(const Environment& env, const SettingsValues& settings);
// The same for a caller that must not go on without them: nullopt, with `error` saying
// why, when there is a journal that cannot be read or no place for one; empty sets when
// none has been written yet.
// For a look at a whole sheet: hands `accepted` the prints the journal shows accepted for
// this account on this host, repeats and all, and `unknown` those sent with no answer
// (none when there is no journal; one that cannot be read is reported on env.err).
void each_journal_print(const Environment& env, const SettingsValues& settings,
                        const std::function<void(const journal::Print&)>& accepted,
                        const std::function<void(const journal::Print&)>& unknown);
std::optional<JournalPrints> read_journal_prints(const Environment& env,
                                                 const SettingsValues& settings,
                                                 std::string& error);

// How a run is timed beyond its interval; unset options fall back to post.ini, then to
// the defaults (15 minutes' grace, no jitter, no quiet hours).
struct TimingOptions {
    std::optional<int> grace;          // minutes
    std::optional<int> jitter;         // percent
    std::optional<std::string> quiet;  // "HH:MM-HH:MM", checked when parsed
};
// The planner's settings from the options and post.ini; a malformed post.ini value is
// reported on env.err and left at its default.
plan::Settings timing_settings(const TimingOptions& options, const SettingsValues& settings,
                               int interval_minutes, const Environment& env);

// The planner over the rows of the list not `left_out` (every row when null), in sheet
// order, from `start_ms`, with the jitter at the middle of its range. A row whose send
// time cannot be read plans nothing: planned(row) is null for it, as for a row left out.
struct RunPlan {
    std::vector<plan::Planned> plans;
    std::vector<int> index;  // of each list row in plans, -1 for none
    const plan::Planned* planned(int row) const;
};
RunPlan plan_rows(const PostList& list, const std::vector<bool>* left_out,
                  const plan::Settings& timing, std::int64_t start_ms, const plan::Zone& zone);
// ", jitter ±20%, quiet 23:00-07:00, …" for the run's first line; empty when plain.
std::string timing_note(const plan::Settings& timing, bool send_times);

struct CheckOptions {
    std::optional<std::string> workbook;
    std::optional<int> interval;
    TimingOptions timing;
    bool json = false;
};
struct RunOptions {
    std::optional<std::string> workbook;
    std::optional<int> interval;
    TimingOptions timing;
    bool skip_published = false;
    bool resend_unknown = false;  // with skip_published: send rows of unknown outcome again
    bool dry_run = false;
    int wait_network = 600;  // seconds a sign-in without network is tried again for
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
