/*
 * Shared command-line plumbing. It parses one of three subcommands with CLI11 and hands off to
 * check, run or history. It reads settings and the workbook the same way the window's import does,
 * and collects the send journal's accepted and unknown prints for one account and host. Output
 * gathers text in a string and writes it in one go. RowTimes formats local times, reusing its date
 * and zone texts between calls. print writes messages to a file, and when that file is the systemd
 * journal's stream it puts a `<priority>` prefix on every line.
 */
#include "cli/cli.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/common.h"
#include "cli/console.h"
#include "journal/journal.h"
#include "posts/cell_text.h"
#include "posts/import.h"
#include "text/codepage.h"
#include "text/event_pump.h"
#include "text/text_rules.h"

namespace pushdesk::cli {

// Any argument beyond the program name selects the command line; argv itself is never looked at.
bool wants_command_line(int argc, char** /*argv*/) {
    return argc > 1;
}

SettingsValues read_settings(const Environment& env) {
    if (env.settings_file.empty()) return {};
    return read_settings_file(env.settings_file.string());
}

// Anything read_integer gives below 1 becomes 1, so a zero or negative interval in the settings
// still means one minute between posts.
int interval_minutes(const std::string& time_text) {
    const int minutes = read_integer(time_text);
    return minutes >= 1 ? minutes : 1;
}

// Code page 936 goes through UTF-16 on its way to UTF-8; cp936_from_utf8 below takes the same
// route in the other direction.
std::string utf8(std::string_view cp936_text) {
    return utf16_to_utf8(cp936_to_utf16(cp936_text));
}

std::string cp936_from_utf8(std::string_view utf8_text) {
    return utf16_to_cp936_composed(utf8_to_utf16(utf8_text));
}

namespace {

// A refusal's detail can quote the file (a part's name); its control characters would
// reach the terminal, and a line break would split the one-line message.
std::string one_line(std::string text) {
    // Each byte is judged alone, and bytes of 0x80 and above are never touched, so multibyte
    // characters pass. Only bytes below 0x20 and 0x7F become '?'.
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    return text;
}

}  // namespace

Output::Output(std::FILE* file) : file_(file) {
    // Reserved once, so appending rows does not reallocate until text_ grows past this size.
    text_.reserve(kPiece + 4096);
}

Output::~Output() {
    // Flushing in the destructor sends any buffered text to the file even when the caller returns
    // without calling flush.
    flush();
}

Output& Output::operator<<(std::uint64_t number) {
    // 24 characters hold the 20 digits of the largest uint64_t, so to_chars cannot run out of room
    // and ptr always marks the end of the digits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text_.append(digits, end);
    return *this;
}

Output& Output::operator<<(int number) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text_.append(digits, end);
    return *this;
}

void Output::padded(std::string_view text, std::size_t width, bool left) {
    // Text that is already as wide as `width`, or wider, is written whole with no padding. For
    // example, "42" at width 5 gives "   42", or "42   " with left set.
    const std::size_t pad = text.size() < width ? width - text.size() : 0;
    if (!left) text_.append(pad, ' ');
    text_ += text;
    if (left) text_.append(pad, ' ');
}

void Output::padded(std::uint64_t number, std::size_t width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    padded(std::string_view(digits, static_cast<std::size_t>(end - digits)), width, false);
}

void Output::write() {
    // write hands the bytes to stdio but leaves them in its buffer; only flush also calls fflush.
    std::fwrite(text_.data(), 1, text_.size(), file_);
    text_.clear();
}

void Output::flush() {
    write();
    std::fflush(file_);
}

std::string_view RowTimes::operator()(std::int64_t unix_ms) {
    // With the zone, the form is a full timestamp with seconds and a UTC offset, as in the JSON.
    // Without it, the form stops at minutes, as in the table.
    const char* const format = with_zone_ ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M";
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    // The fast path below writes each field as exactly two digits by hand. Any value outside 0–99
    // goes to strftime instead, so no field is misprinted.
    const auto two_digits = [](int n) { return n >= 0 && n <= 99; };
    if (!two_digits(tm.tm_hour) || !two_digits(tm.tm_min) || !two_digits(tm.tm_sec)) {
        if (std::strftime(out_, sizeof out_, format, &tm) == 0) out_[0] = '\0';
        return out_;
    }
    char piece[64];
    // The date text is rebuilt only when the day changes, so a sheet whose rows fall on one day
    // formats its date once.
    if (date_.empty() || tm.tm_year != year_ || tm.tm_mon != month_ || tm.tm_mday != day_) {
        date_ = std::strftime(piece, sizeof piece, "%Y-%m-%d", &tm) != 0 ? piece : "";
        year_ = tm.tm_year;
        month_ = tm.tm_mon;
        day_ = tm.tm_mday;
    }
    // strftime's %z reads only these two fields.
    if (with_zone_ &&
        (!zone_made_ || tm.tm_gmtoff != offset_ || (tm.tm_isdst >= 0) != dst_known_)) {
        zone_ = std::strftime(piece, sizeof piece, "%z", &tm) != 0 ? piece : "";
        offset_ = tm.tm_gmtoff;
        dst_known_ = tm.tm_isdst >= 0;
        zone_made_ = true;
    }
    // A date strftime could not produce, or one too long for out_ together with the zone, is
    // formatted whole by strftime. The 10 covers the separator, HH:MM and :SS, with a byte to
    // spare.
    if (date_.empty() || date_.size() + zone_.size() + 10 >= sizeof out_) {
        if (std::strftime(out_, sizeof out_, format, &tm) == 0) out_[0] = '\0';
        return out_;
    }
    char* p = std::copy(date_.begin(), date_.end(), out_);
    const auto put = [&p](int n) {
        *p++ = static_cast<char>('0' + n / 10);
        *p++ = static_cast<char>('0' + n % 10);
    };
    *p++ = with_zone_ ? 'T' : ' ';
    put(tm.tm_hour);
    *p++ = ':';
    put(tm.tm_min);
    if (with_zone_) {
        *p++ = ':';
        put(tm.tm_sec);
        p = std::copy(zone_.begin(), zone_.end(), p);
    }
    // The view points into out_, so it stays valid only until the next call on this RowTimes.
    return {out_, static_cast<std::size_t>(p - out_)};
}

std::string local_time(std::int64_t unix_ms, const char* format) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char buf[64];
    // If strftime fails or the text does not fit in 64 bytes, the result is an empty string.
    if (std::strftime(buf, sizeof buf, format, &tm) == 0) buf[0] = '\0';
    return buf;
}

bool journal_stream(std::FILE* file) {
    const char* named = std::getenv("JOURNAL_STREAM");
    if (named == nullptr || file == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    // JOURNAL_STREAM holds "device:inode". sscanf must fill exactly two fields; any trailing
    // character becomes a third through %c, and the value is then not a match.
    if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat info {};
    const int fd = ::fileno(file);
    return fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

void print(std::FILE* file, const std::string& text, Priority priority) {
    if (!journal_stream(file)) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
        return;
    }
    // Every line gets the prefix, including a last line without a newline, so the journal files
    // each one at this priority. For example, "a\nb" becomes "<P>a\n<P>b".
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines += prefix;
        lines.append(text, start, end - start);
        start = end;
    }
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fflush(file);
}

void print(std::FILE* file, const std::string& text) {
    const std::string_view view(text);
    // The warning prefix is tested first because "pushdesk: warning: " also starts with "pushdesk:
    // ".
    const Priority priority = view.starts_with("pushdesk: warning: ") ? Priority::warning
                              : view.starts_with("pushdesk: ")        ? Priority::failure
                                                                      : Priority::progress;
    print(file, text, priority);
}

std::optional<JournalPrints> read_journal_prints(const Environment& env,
                                                 const SettingsValues& settings,
                                                 std::string& error) {
    if (env.journal_path.empty()) {
        error = "there is no place for it";
        return std::nullopt;
    }
    // Nothing there yet: nothing was published from this account's journal.
    struct stat info {};
    // Only a journal file that is not there counts as empty. An lstat that fails for any other
    // reason falls through to open, which reports its own error.
    if (::lstat(env.journal_path.c_str(), &info) != 0 && errno == ENOENT) {
        return JournalPrints{};
    }
    if (auto j = journal::Journal::open(env.journal_path, &error, true)) {
        JournalPrints prints;
        prints.accepted = j->accepted_fingerprints(settings.name, env.service_host);
        prints.unknown =
            j->fingerprints(settings.name, env.service_host, journal::Outcome::unknown);
        // A print that is both accepted and of unknown outcome is reported only as accepted.
        std::erase_if(prints.unknown,
                      [&](const std::string& print) { return prints.accepted.count(print) > 0; });
        return prints;
    }
    return std::nullopt;
}

JournalPrints journal_prints(const Environment& env, const SettingsValues& settings) {
    if (env.journal_path.empty()) return {};
    std::string journal_error;
    if (auto prints = read_journal_prints(env, settings, journal_error)) return *prints;
    // A journal that cannot be read costs a warning and gives empty prints; a journal with no path
    // gives empty prints silently.
    print(env.err, "pushdesk: warning: send journal not read: " + journal_error + "\n");
    return {};
}

// Unlike read_journal_prints, this passes each print to a callback and keeps no set. It does not
// remove accepted prints from the unknown ones; the caller must weigh the two.
void each_journal_print(const Environment& env, const SettingsValues& settings,
                        const std::function<void(const journal::Print&)>& accepted,
                        const std::function<void(const journal::Print&)>& unknown) {
    if (env.journal_path.empty()) return;
    struct stat info {};
    if (::lstat(env.journal_path.c_str(), &info) != 0 && errno == ENOENT) return;
    std::string journal_error;
    if (auto j = journal::Journal::open(env.journal_path, &journal_error, true)) {
        j->each_accepted_print(settings.name, env.service_host, accepted);
        journal::Print print{};
        for (const auto& hex :
             j->fingerprints(settings.name, env.service_host, journal::Outcome::unknown)) {
            // A journal entry whose hex does not parse as a print is skipped without a word.
            if (journal::print_from_hex(hex, print)) unknown(print);
        }
        return;
    }
    print(env.err, "pushdesk: warning: send journal not read: " + journal_error + "\n");
}

std::optional<Workbook> load_workbook(const std::optional<std::string>& argument,
                                      const Environment& env, const SettingsValues& settings,
                                      std::string& error) {
    std::optional<std::filesystem::path> path;
    if (argument) {
        path = std::filesystem::path(*argument);
    } else {
        const std::string no_workbook =
            "no post workbook " + std::string(kPostWorkbookName) + " (or .xlsx, .ods, .csv)";
        const std::filesystem::path folder =
            env.mode == ProgramMode::portable ? env.program_dir : settings.workbook_folder;
        if (folder.empty()) {
            error =
                no_workbook + ": no folder remembered in " +
                (env.settings_file.empty() ? std::string("post.ini") : env.settings_file.string()) +
                "; name the workbook, or import one in the window first";
            return std::nullopt;
        }
        path = find_post_workbook(folder);
        if (!path) {
            error = no_workbook + " in " + folder.string();
            return std::nullopt;
        }
    }
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined reads as no regular
    // file.
    if (!std::filesystem::is_regular_file(*path, ec)) {
        error = "no workbook at " + path->string();
        return std::nullopt;
    }
    Refusal why;
    auto sheet = read_workbook(*path, kWorkbookColumns, &why);
    if (!sheet) {
        error = "cannot read the workbook " + path->string();
        // The refusal can quote text from inside the file, so one_line keeps the message to one
        // printable line.
        if (why) error += ": " + one_line(why.message());
        return std::nullopt;
    }
    // The window's import, so both see the same rows.
    Workbook book;
    book.list = std::make_unique<PostList>();
    NullEventPump pump;
    import_sheet(*book.list, pump, std::move(sheet));
    book.path = std::filesystem::absolute(*path, ec);
    // If the path cannot be made absolute, the path as given is kept.
    if (ec) book.path = *path;
    return book;
}

PostCells post_cells(const PostList& list, int row) {
    return {list.cell_view(row, 0), list.cell_view(row, 1), list.cell_view(row, 2)};
}

PostKind row_kind(const PostCells& cells) {
    return post_kind(cells.text1, cells.text2, cells.picture);
}

namespace {

void add_timing_options(CLI::App& command, TimingOptions& timing) {
    command
        .add_option("--grace", timing.grace,
                    "Minutes a row's send time may be past and the row still sent (default 15, "
                    "or grace= in post.ini); later it is marked missed")
        ->check(CLI::Range(0, 1440));
    command
        .add_option("--jitter", timing.jitter,
                    "Spread each interval at random by up to this percent (0-50; jitter= in "
                    "post.ini), never under a minute")
        ->check(CLI::Range(0, 50));
    command
        .add_option("--quiet-hours", timing.quiet,
                    "Hold posts falling due in HH:MM-HH:MM (may wrap midnight; quiet= in "
                    "post.ini) until the span ends")
        ->check([](const std::string& text) {
            // A CLI11 validator accepts with an empty string and refuses with the message it
            // returns.
            return plan::parse_quiet_hours(text) ? std::string()
                                                 : std::string("expected HH:MM-HH:MM");
        });
}

}  // namespace

int main(const std::vector<std::string>& args, const Environment& env) {
    CLI::App app{"pushdesk: scheduled posting through the relay service", "pushdesk"};
    app.set_version_flag(
        "--version",
        "pushdesk " + env.version +
            (env.mode_description.empty() ? std::string() : "\n" + env.mode_description));
    // Exactly one subcommand must be named, so when neither check nor run was parsed, history was.
    app.require_subcommand(1);

    CheckOptions check;
    auto* check_cmd = app.add_subcommand(
        "check", "Read the workbook and show what each row becomes, with warnings");
    check_cmd->add_option(
        "WORKBOOK", check.workbook,
        "Workbook to read (default: the post workbook beside the program, or for an "
        "installed copy in the folder last imported from)");
    check_cmd->add_option("--interval", check.interval, "Minutes between posts")
        ->check(CLI::Range(1, 100000));
    add_timing_options(*check_cmd, check.timing);
    check_cmd->add_flag("--json", check.json, "Print JSON instead of a table");

    RunOptions run;
    auto* run_cmd = app.add_subcommand("run", "Sign in and publish every row, one per interval");
    run_cmd->add_option(
        "WORKBOOK", run.workbook,
        "Workbook to read (default: the post workbook beside the program, or for an "
        "installed copy in the folder last imported from)");
    run_cmd->add_option("--interval", run.interval, "Minutes between posts")
        ->check(CLI::Range(1, 100000));
    add_timing_options(*run_cmd, run.timing);
    // The flag's handle is kept so that --resend-unknown can require it.
    auto* skip = run_cmd->add_flag(
        "--skip-published", run.skip_published,
        "Leave out rows the journal shows accepted, or sent with no answer (outcome unknown), "
        "for this account and host");
    run_cmd
        ->add_flag("--resend-unknown", run.resend_unknown,
                   "With --skip-published: send rows of unknown outcome again")
        ->needs(skip);
    run_cmd->add_flag("--dry-run", run.dry_run, "Print the exchanges and send nothing");
    run_cmd
        ->add_option("--wait-network", run.wait_network,
                     "Seconds to keep trying a sign-in that finds no network (0: try once)")
        ->check(CLI::Range(0, 86400))
        ->capture_default_str();

    HistoryOptions history;
    auto* history_cmd = app.add_subcommand("history", "List the send journal, newest first");
    history_cmd->add_option("--since", history.since,
                            "Only attempts from DATE on (YYYY-MM-DD or YYYY-MM-DD HH:MM)");
    history_cmd->add_option("--account", history.account, "Only this account");
    history_cmd->add_flag("--json", history.json, "Print JSON instead of a table");

    // CLI11's vector overload of parse takes the arguments last-first. After the reversal the
    // program name sits at the back, where pop_back drops it.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program name
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Help and version arrive as a ParseError with exit code 0, so their text goes to standard
        // output and the status is 0.
        if (e.get_exit_code() == 0) {  // --help, --version
            std::ostringstream out, err;
            app.exit(e, out, err);
            print(env.out, out.str());
            return 0;
        }
        std::string message = e.what();
        // Newlines are flattened so the error stays one message line after the "pushdesk: "
        // prefix.
        for (char& c : message) {
            if (c == '\n') c = ' ';
        }
        print(env.err, "pushdesk: " + message + " (see pushdesk --help)\n");
        return EX_USAGE;
    }
    if (check_cmd->parsed()) return check_command(check, env);
    if (run_cmd->parsed()) {
        const int status = run_command(run, env);
        // Stopped by SIGTERM or SIGINT: with every record complete, die of the signal.
        reraise_stop_signal();
        return status;
    }
    return history_command(history, env);
}

}  // namespace pushdesk::cli
