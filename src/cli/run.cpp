// `pushdesk run`: the window's sending run behind a console seam.
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/run_lock.h"
#include "cli/common.h"
#include "cli/console.h"
#include "http/encoding.h"
#include "journal/journal.h"
#include "journal/recorder.h"
#include "posts/import.h"
#include "service/run_journal.h"
#include "text/event_pump.h"
#include "text/long_text.h"
#include "text/text_rules.h"

namespace pushdesk::cli {

namespace {

const char* kind_label(PostKind kind) {
    return post_kind_name(kind);
}

// Counts the outcomes, tells the console, and hands each publication on to the journal.
class ConsoleRecorder final : public PublishRecorder {
  public:
    ConsoleRecorder(PublishRecorder& journal, ConsoleOutput& output, ConsoleWaiter& waiter,
                    int total)
        : journal_(journal), output_(output), waiter_(waiter), total_(total) {}

    void publishing(int row, PostKind kind, const std::string& text1, const std::string& text2,
                    const std::string& picture_address) override {
        row_ = row;
        ++ordinal_;
        kind_ = kind;
        journal_.publishing(row, kind, text1, text2, picture_address);
        output_.progress(position() + " " + kind_label(kind) + " sending…");
    }

    void published(Outcome outcome, int http_status, const std::string& picture_reference,
                   int attempts) override {
        journal_.published(outcome, http_status, picture_reference, attempts);
        const char* word = outcome == Outcome::accepted    ? "accepted"
                           : outcome == Outcome::cancelled ? "cancelled"
                           : outcome == Outcome::unknown   ? "unknown (sent, no answer)"
                                                           : "failed";
        if (outcome == Outcome::accepted) ++accepted;
        std::string line = position() + " row " + std::to_string(row_ + 2) + " (" +
                           kind_label(kind_) + "): " + word;
        if (http_status > 0) line += ", HTTP " + std::to_string(http_status);
        if (attempts > 1) line += ", " + std::to_string(attempts) + " attempts";
        output_.log(line, outcome == Outcome::accepted    ? Priority::progress
                          : outcome == Outcome::cancelled ? Priority::warning
                                                          : Priority::failure);
        countdown_logged_ = false;
        repeat_logged_ = false;
        if (ordinal_ >= total_) waiter_.finish();
    }

    void passed_over(int row, PassedOver why, PostKind kind, const std::string& text1,
                     const std::string& text2, const std::string& picture_address) override {
        journal_.passed_over(row, why, kind, text1, text2, picture_address);
        ++ordinal_;
        kind_ = kind;
        output_.log(
            position() + " row " + std::to_string(row + 2) + " (" + kind_label(kind) + "): " +
                (why == PassedOver::missed ? "missed, its send time is more than the grace past"
                                           : "passed over, its send time is not a time"),
            Priority::warning);
        countdown_logged_ = false;
        if (ordinal_ >= total_) waiter_.finish();
    }

    void paused(bool held) override {
        output_.log(held ? "paused (SIGTSTP); SIGCONT resumes with the next row"
                         : "resumed: the next row goes at its own time, else an interval from now");
        countdown_logged_ = false;
        if (!held) return;
        // What the progress line shows while the process stands stopped.
        output_.progress(position() + " " + utf8(paused_caption()) +
                         " (SIGTSTP; fg or SIGCONT resumes)");
        on_pause();
    }
    std::function<void()> on_pause;

    void repeating(int repeat, std::chrono::milliseconds wait, int http_status) override {
        journal_.repeating(repeat, wait, http_status);
        repeat_logged_ = true;  // this line stands for the wait's captions in a log
        const auto seconds = (wait.count() + 999) / 1000;
        output_.log(position() + " row " + std::to_string(row_ + 2) + ": " +
                    (http_status > 0 ? "HTTP " + std::to_string(http_status) : "no connection") +
                    ", sending again in " + std::to_string(seconds) + " s (repeat " +
                    std::to_string(repeat) + " of " + std::to_string(retry::most_repeats) + ")");
    }

    void countdown(const std::string& caption) {
        // The sending run shows the caption before it asks for the wait, also after the
        // last post and after a stop, when no wait follows.
        if (waiter_.done()) return;
        // A pause has a line of its own (paused()).
        if (caption == paused_caption()) return;
        if (output_.terminal()) {
            output_.progress(position() + " " + kind_label(kind_) + "  " + utf8(caption));
        } else if (!countdown_logged_ && !repeat_logged_) {
            // One line per wait is enough for a log; the seconds would drown it.
            countdown_logged_ = true;
            output_.log("next post: " + utf8(caption));
        }
    }

    int accepted = 0;

  private:
    std::string position() const {
        char text[48];
        std::snprintf(text, sizeof text, "[%d/%d]", ordinal_, total_);
        return text;
    }

    PublishRecorder& journal_;
    ConsoleOutput& output_;
    ConsoleWaiter& waiter_;
    const int total_;
    int row_ = 0;      // in the list; the sheet row is two more (the heading is row 1)
    int ordinal_ = 0;  // in the run, from 1
    PostKind kind_ = PostKind::text;
    bool countdown_logged_ = false;
    bool repeat_logged_ = false;  // a request of the row in progress waits to go again
};

std::string status_form(const std::string& status, const std::string& reference,
                        const std::string& aid) {
    return "status=" + status + "&imgurl=" + reference + "&aid=" + url_encode_utf8(aid) +
           "&sendtime=";
}

void write_dry_row(Output& out, const std::string& base, const std::string& aid,
                   const PostCells& cells, std::string& joined) {
    const PostKind kind = row_kind(cells);
    if (kind == PostKind::long_post) {
        joined.assign(cells.text1).append(cells.text2);
        out << "POST " << base << "/?c=ajax&m=upload_changweibo\n  content="
            << url_encode_utf8(layout_long_text(joined, 40, false, false, 4))
            << "&title=&author=\n";
        out << "POST " << base << "/?c=upload&m=upload\n  "
            << status_form(url_encode_utf8(cp936("这是一个长微博")) + "<6 random digits>",
                           "<picture reference>", aid)
            << '\n';
        return;
    }
    const std::string text_status =
        url_encode_utf8(cells.text1) + " " + url_encode_utf8(cells.text2);
    if (kind == PostKind::text) {
        out << "POST " << base << "/?c=upload&m=upload\n  " << status_form(text_status, "", aid)
            << '\n';
    } else {
        out << "POST " << base
            << "/?c=ajax&m=upload_url_img\n  img_url=" << url_encode_utf8(cells.picture) << '\n';
        out << "POST " << base << "/?c=upload&m=upload\n  "
            << status_form(text_status, "<picture reference>", aid) << '\n';
    }
}

// The exchanges the run would make, built as the service client builds them; answers
// the service would give are shown as <placeholders>. Written row by row.
void print_dry_run(const Environment& env, const SettingsValues& settings, const PostList& list,
                   const std::vector<bool>& left_out, const plan::Settings& timing) {
    const std::string base = "http://" + env.service_host;
    Output out(env.out);
    out << "dry run: nothing is sent\n";
    out << "GET " << base << "/?c=login&m=index_logout\n";
    out << "POST " << base << "/?c=login&m=index_login\n  action=submit&to=%2F&username="
        << percent_encode_bytes(settings.name) << "&password=<password>\n";
    out << "GET " << base << "\n";
    const std::int64_t start = env.now_ms ? env.now_ms() : journal::now_ms();
    const RunPlan run_plan = plan_rows(list, &left_out, timing, start, plan::SystemZone{});
    std::string joined;
    RowTimes times(false);
    for (int row = 0; row < list.rows(); ++row) {
        if (left_out[static_cast<std::size_t>(row)]) continue;
        const PostCells cells = post_cells(list, row);
        out << "# row " << row + 2 << " (" << kind_label(row_kind(cells)) << "), ";
        const plan::Planned* planned = run_plan.planned(row);
        if (planned == nullptr) {
            out << "passed over: its send time is not a time\n";
        } else if (planned->missed) {
            out << "missed: its send time is more than the grace past\n";
        } else {
            out << "at " << times(plan::unix_ms(planned->at)) << '\n';
            write_dry_row(out, base, settings.aid, cells, joined);
        }
        out.row_done();
    }
    out.flush();
}

}  // namespace

int run_command(const RunOptions& options, const Environment& env) {
    SettingsValues settings = read_settings(env);
    std::string error;
    auto book = load_workbook(options.workbook, env, settings, error);
    if (!book) {
        print(env.err, "pushdesk: " + error + "\n");
        return EX_NOINPUT;
    }
    const int minutes = options.interval.value_or(interval_minutes(settings.time));
    const bool terminal = env.terminal.value_or(::isatty(::fileno(env.out)) != 0);
    ConsoleOutput output(env.out, terminal);

    journal::Recorder journal(env.journal_path, [&env](const std::string& message) {
        print(env.err, "pushdesk: warning: " + message + "\n");
    });

    // Taken before the journal is read: a run that read it while another was still
    // publishing would send again what that one sends.
    RunLock lock;
    if (!options.dry_run) {
        lock = RunLock::take(settings.name, env.service_host, "pushdesk run");
        if (lock.state() == RunLock::State::busy) {
            print(env.err, "pushdesk: another run for " + utf8(settings.name) + " on " +
                               env.service_host + " is going on (" +
                               (lock.holder().empty() ? std::string("a process starting")
                                                      : "process " + lock.holder()) +
                               "); try again once it has ended\n");
            return EX_TEMPFAIL;
        }
        if (lock.state() == RunLock::State::failed) {
            print(env.err,
                  "pushdesk: warning: no guard against a second run: " + lock.error() + "\n");
        }
    }

    PostList& list = *book->list;
    std::vector<bool> left_out(static_cast<std::size_t>(list.rows()));
    JournalPrints prints;
    if (options.skip_published) {
        // Without the journal every row would look unpublished: sending them all again is
        // the one thing --skip-published is there to prevent.
        std::string journal_error;
        auto read = read_journal_prints(env, settings, journal_error);
        if (!read) {
            print(env.err,
                  "pushdesk: --skip-published needs the send journal, which cannot be read: " +
                      journal_error + "; nothing sent\n");
            return EX_CONFIG;
        }
        prints = std::move(*read);
    }
    if (options.resend_unknown) prints.unknown.clear();
    std::string unknown_rows;  // left out for their unknown outcome, for the warning
    for (int row = 0; row < list.rows(); ++row) {
        if (!prints.accepted.empty() || !prints.unknown.empty()) {
            const PostCells cells = post_cells(list, row);
            const std::string print = journal::fingerprint(cells.text1, cells.text2, cells.picture);
            const std::string sheet_row = std::to_string(row + 2);
            if (prints.accepted.count(print)) {
                output.log("row " + sheet_row + ": skipped, already published");
                left_out[static_cast<std::size_t>(row)] = true;
                continue;
            }
            // It may be online already: sending it blindly could publish it twice.
            if (prints.unknown.count(print)) {
                output.log("row " + sheet_row + ": skipped, outcome unknown");
                unknown_rows += (unknown_rows.empty() ? "" : ", ") + sheet_row;
                left_out[static_cast<std::size_t>(row)] = true;
                continue;
            }
        }
    }
    const int total = static_cast<int>(std::count(left_out.begin(), left_out.end(), false));
    if (!unknown_rows.empty()) {
        print(env.err, "pushdesk: warning: left out row" +
                           std::string(unknown_rows.find(',') != std::string::npos ? "s " : " ") +
                           unknown_rows +
                           ": sent before with no answer, so they may be online already; check "
                           "the service's timeline, then --resend-unknown sends them again\n");
    }

    const plan::Settings timing = timing_settings(options.timing, settings, minutes, env);
    if (options.dry_run) {
        print_dry_run(env, settings, list, left_out, timing);
        return 0;
    }
    if (total == 0) {
        output.log("nothing to send");
        return 0;
    }

    // The password: the environment, else post.ini, else asked for on the terminal. An
    // empty variable counts as unset, so a blank line in a unit file hides no stored one.
    if (const char* from_env = std::getenv("PUSHDESK_PASSWORD");
        from_env != nullptr && *from_env != '\0') {
        settings.pw = cp936_from_utf8(from_env);
    } else if (settings.pw.empty()) {
        if (settings.pw_unreadable) {
            print(env.err, "pushdesk: the password in post.ini was sealed for another user\n");
        }
        auto typed = prompt_password("Password for " + utf8(settings.name) + ": ");
        if (!typed) {
            print(env.err,
                  "pushdesk: no password (post.ini, PUSHDESK_PASSWORD or a terminal prompt)\n");
            return EX_CONFIG;
        }
        settings.pw = cp936_from_utf8(*typed);
    }

    StopSignals signals;
    PauseSignals pause;
    ConsoleWaiter waiter(signals, env.step_ms);
    ConsoleWindow window(settings.name, settings.pw, settings.aid, std::to_string(minutes));
    NullEventPump pump;
    ServiceContext ctx{env.service_host, window, list, pump, waiter};
    ctx.stop = &signals.flag();
    ctx.paused = &pause.flag();
    ctx.timing.settings = timing;
    ctx.skip_row = [&left_out](int row) { return left_out[static_cast<std::size_t>(row)]; };

    // A timer may start the run before the network is up: a sign-in that finds none is
    // tried again for a while; a refused one is not.
    const LoginResult login = service_login_waiting(
        ctx, std::chrono::seconds(options.wait_network), [&](std::chrono::milliseconds wait) {
            output.log("sign-in to " + env.service_host +
                       ": the service cannot be reached, trying again in " +
                       std::to_string((wait.count() + 999) / 1000) + " s");
        });
    if (signals.flag().load()) return 1;  // dies of the signal once back in main
    if (login == LoginResult::cancelled) {
        output.log("stopped before signing in");
        return 1;
    }
    if (login != LoginResult::signed_in) {
        const bool unreachable = login == LoginResult::no_network;
        print(env.err, "pushdesk: sign-in to " + env.service_host + " as " + utf8(settings.name) +
                           " failed: " +
                           (unreachable ? "the service cannot be reached (tried for " +
                                              std::to_string(options.wait_network) + " s)"
                                        : std::string("the service refused it")) +
                           "\n");
        return unreachable ? EX_UNAVAILABLE : EX_NOPERM;
    }
    output.log("signed in to " + env.service_host + " as " + utf8(settings.name) + "; " +
               std::to_string(total) + " posts, one every " + std::to_string(minutes) + " min" +
               timing_note(timing, send_time_column(list) >= 0));

    // List row i is sheet row i + 2, the recorder's own reckoning.
    JournalPublishRecorder journal_recorder(journal, window, env.service_host, "cli");
    journal_recorder.set_workbook(book->path.string());
    ConsoleRecorder recorder(journal_recorder, output, waiter, total);
    recorder.on_pause = [&pause] {
        if (pause.flag().load()) PauseSignals::stop_process();
    };
    window.on_countdown = [&recorder](const std::string& caption) { recorder.countdown(caption); };
    ctx.recorder = &recorder;

    // Rows left out are passed over with no wait: the wait after a post is the wait before
    // the next row that goes out.
    SendingRun run(ctx);
    list.next_row = 0;
    list.row_count = list.rows();
    run();
    output.end_progress();

    if (signals.flag().load()) {
        output.log("stopped: " + std::to_string(recorder.accepted) + " of " +
                       std::to_string(total) + " accepted",
                   Priority::warning);
        return 1;
    }
    output.log("done: " + std::to_string(recorder.accepted) + " of " + std::to_string(total) +
               " accepted");
    return recorder.accepted == total ? 0 : 1;
}

}  // namespace pushdesk::cli
