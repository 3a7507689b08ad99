// `pushdesk run`: the window's sending run behind a console seam.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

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
                    const std::vector<int>& sheet_rows)
        : journal_(journal), output_(output), waiter_(waiter), sheet_rows_(sheet_rows) {}

    void publishing(int row, PostKind kind, const std::string& text1, const std::string& text2,
                    const std::string& picture_address) override {
        row_ = row;
        kind_ = kind;
        journal_.publishing(row, kind, text1, text2, picture_address);
        output_.progress(position() + " " + kind_label(kind) + " sending…");
    }

    void published(Outcome outcome, int http_status,
                   const std::string& picture_reference) override {
        journal_.published(outcome, http_status, picture_reference);
        const char* word = outcome == Outcome::accepted    ? "accepted"
                           : outcome == Outcome::cancelled ? "cancelled"
                                                           : "failed";
        if (outcome == Outcome::accepted) ++accepted;
        std::string line = position() + " row " + std::to_string(sheet_row()) + " (" +
                           kind_label(kind_) + "): " + word;
        if (http_status > 0) line += ", HTTP " + std::to_string(http_status);
        output_.log(line);
        countdown_logged_ = false;
        if (row_ + 1 >= static_cast<int>(sheet_rows_.size())) waiter_.finish();
    }

    void countdown(const std::string& caption) {
        if (output_.terminal()) {
            output_.progress(position() + " " + kind_label(kind_) + "  " + utf8(caption));
        } else if (!countdown_logged_) {
            // One line per wait is enough for a log; the seconds would drown it.
            countdown_logged_ = true;
            output_.log("next post: " + utf8(caption));
        }
    }

    int accepted = 0;

  private:
    std::string position() const {
        char text[48];
        std::snprintf(text, sizeof text, "[%d/%zu]", row_ + 1, sheet_rows_.size());
        return text;
    }
    int sheet_row() const {
        const auto i = static_cast<std::size_t>(row_);
        return row_ >= 0 && i < sheet_rows_.size() ? sheet_rows_[i] : row_ + 2;
    }

    PublishRecorder& journal_;
    ConsoleOutput& output_;
    ConsoleWaiter& waiter_;
    const std::vector<int>& sheet_rows_;
    int row_ = 0;
    PostKind kind_ = PostKind::text;
    bool countdown_logged_ = false;
};

std::string status_form(const std::string& status, const std::string& reference,
                        const std::string& aid) {
    return "status=" + status + "&imgurl=" + reference + "&aid=" + url_encode_utf8(aid) +
           "&sendtime=";
}

// The exchanges the run would make, built as the service client builds them; answers
// the service would give are shown as <placeholders>.
void print_dry_run(const Environment& env, const Settings& settings,
                   const std::vector<std::vector<std::string>>& rows,
                   const std::vector<int>& sheet_rows, int minutes) {
    const std::string base = "http://" + env.service_host;
    std::string out = "dry run: nothing is sent\n";
    out += "GET " + base + "/?c=login&m=index_logout\n";
    out += "POST " + base + "/?c=login&m=index_login\n  action=submit&to=%2F&username=" +
           percent_encode_bytes(settings.name) + "&password=<password>\n";
    out += "GET " + base + "\n";
    const std::int64_t start = env.now_ms ? env.now_ms() : journal::now_ms();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& cells = rows[i];
        const PostKind kind = row_kind(cells);
        out += "# row " + std::to_string(sheet_rows[i]) + " (" + kind_label(kind) + "), at " +
               local_time(start + static_cast<std::int64_t>(i) * minutes * 60000LL) + "\n";
        const std::string text_status = url_encode_utf8(cells[0]) + " " + url_encode_utf8(cells[1]);
        if (kind == PostKind::text) {
            out += "POST " + base + "/?c=upload&m=upload\n  " +
                   status_form(text_status, "", settings.aid) + "\n";
        } else if (kind == PostKind::picture) {
            out += "POST " + base +
                   "/?c=ajax&m=upload_url_img\n  img_url=" + url_encode_utf8(cells[2]) + "\n";
            out += "POST " + base + "/?c=upload&m=upload\n  " +
                   status_form(text_status, "<picture reference>", settings.aid) + "\n";
        } else {
            const std::string laid_out = layout_long_text(cells[0] + cells[1], 40, false, false, 4);
            out += "POST " + base +
                   "/?c=ajax&m=upload_changweibo\n  content=" + url_encode_utf8(laid_out) +
                   "&title=&author=\n";
            out += "POST " + base + "/?c=upload&m=upload\n  " +
                   status_form(url_encode_utf8(cp936("这是一个长微博")) + "<6 random digits>",
                               "<picture reference>", settings.aid) +
                   "\n";
        }
    }
    print(env.out, out);
}

}  // namespace

int run_command(const RunOptions& options, const Environment& env) {
    std::string error;
    const auto book = load_workbook(options.workbook, env, error);
    if (!book) {
        print(env.err, "pushdesk: " + error + "\n");
        return 2;
    }
    Settings settings = read_settings(env.program_dir);
    const int minutes = options.interval.value_or(interval_minutes(settings.time));
    const bool terminal = env.terminal.value_or(::isatty(::fileno(env.out)) != 0);
    ConsoleOutput output(env.out, terminal);

    journal::Recorder journal(env.journal_path, [&env](const std::string& message) {
        print(env.err, "pushdesk: warning: " + message + "\n");
    });

    std::vector<std::vector<std::string>> rows;
    std::vector<int> sheet_rows;
    const std::unordered_set<std::string> accepted = options.skip_published
                                                         ? accepted_fingerprints(env, settings)
                                                         : std::unordered_set<std::string>{};
    for (std::size_t i = 0; i < book->rows.size(); ++i) {
        const auto& cells = book->rows[i];
        const int sheet_row = static_cast<int>(i) + 2;
        if (!accepted.empty() &&
            accepted.count(journal::fingerprint(cells[0], cells[1], cells[2])) != 0) {
            output.log("row " + std::to_string(sheet_row) + ": skipped, already published");
            continue;
        }
        rows.push_back(cells);
        sheet_rows.push_back(sheet_row);
    }

    if (options.dry_run) {
        print_dry_run(env, settings, rows, sheet_rows, minutes);
        return 0;
    }
    if (rows.empty()) {
        output.log("nothing to send");
        return 0;
    }

    // The password: the environment, else post.ini, else asked for on the terminal.
    if (const char* from_env = std::getenv("PUSHDESK_PASSWORD"); from_env != nullptr) {
        settings.password = cp936_from_utf8(from_env);
    } else if (settings.password.empty()) {
        if (settings.password_unreadable) {
            print(env.err, "pushdesk: the password in post.ini was sealed for another user\n");
        }
        auto typed = prompt_password("Password for " + utf8(settings.name) + ": ");
        if (!typed) {
            print(env.err,
                  "pushdesk: no password (post.ini, PUSHDESK_PASSWORD or a terminal prompt)\n");
            return 2;
        }
        settings.password = cp936_from_utf8(*typed);
    }

    StopSignals signals;
    ConsoleWaiter waiter(signals, env.step_ms);
    ConsoleWindow window(settings.name, settings.password, settings.aid, std::to_string(minutes));
    NullEventPump pump;
    PostList list;
    ServiceContext ctx{env.service_host, window, list, pump, waiter};
    ctx.stop = &signals.flag();

    service_login(ctx);
    if (window.login_status() != cp936("恭喜你登录成功")) {
        print(env.err, "pushdesk: sign-in to " + env.service_host + " as " + utf8(settings.name) +
                           " failed\n");
        return 2;
    }
    output.log("signed in to " + env.service_host + " as " + utf8(settings.name) + "; " +
               std::to_string(rows.size()) + " posts, one every " + std::to_string(minutes) +
               " min");

    list.column_titles = post_column_titles();
    for (const auto& title : list.column_titles) list.add_column(title, kPostColumnWidth);
    for (const auto& cells : rows) {
        const int r = list.add_row();
        for (int c = 0; c < 4; ++c) list.set_cell(r, c, cells[static_cast<std::size_t>(c)]);
    }
    list.row_count = list.rows();
    list.next_row = 0;

    JournalPublishRecorder journal_recorder(journal, window, env.service_host, "cli");
    journal_recorder.set_workbook(book->path.string(), sheet_rows);
    ConsoleRecorder recorder(journal_recorder, output, waiter, sheet_rows);
    window.on_countdown = [&recorder](const std::string& caption) { recorder.countdown(caption); };
    ctx.recorder = &recorder;

    SendingRun run(ctx);
    run();
    output.end_progress();

    const int total = static_cast<int>(rows.size());
    if (signals.flag().load()) {
        output.log("stopped: " + std::to_string(recorder.accepted) + " of " +
                   std::to_string(total) + " accepted");
        return 1;
    }
    output.log("done: " + std::to_string(recorder.accepted) + " of " + std::to_string(total) +
               " accepted");
    return recorder.accepted == total ? 0 : 1;
}

}  // namespace pushdesk::cli
