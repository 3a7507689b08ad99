/*
 * Connects the send journal to the main window. It opens a recorder on the journal's default path
 * and gives the service actions' context a publish recorder built on a service window view, so
 * runs record through it. It also shows each list row's past outcomes as a tooltip. When a run
 * starts, guard_duplicates compares the rows still to send against the journal's accepted and
 * unknown fingerprints for the current account and host, and installs a skip_row rule if the user
 * agrees. Reads use the recorder's own journal while it works, and otherwise a read-only journal
 * that is kept once opened.
 */
#include "app/journal_actions.h"

#include <QFile>
#include <QHelpEvent>
#include <QTableView>
#include <QToolTip>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_set>

#include "app/main_window.h"
#include "app/notice_box.h"
#include "app/qt_text.h"
#include "app/service_window.h"
#include "posts/import.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

// Unknown and any value outside the listed enumerators fall through to the same final caption.
std::string outcome_caption(journal::Outcome outcome) {
    switch (outcome) {
        case journal::Outcome::accepted:
            return cp936("已发布");
        case journal::Outcome::failed:
            return cp936("发布失败");
        case journal::Outcome::cancelled:
            return cp936("已取消");
        case journal::Outcome::missed:
            return cp936("已错过");
        case journal::Outcome::unknown:
            break;
    }
    return cp936("结果不明");
}

// Milliseconds are dropped by integer division, so 1700000000999 ms is formatted as second
// 1700000000, in local time to the minute.
std::string local_minute(std::int64_t unix_ms) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// The workbook found in the program directory, or that directory joined with kPostWorkbookName
// when none is found.
std::string workbook_path(const MainWindow& window) {
    const std::filesystem::path dir = std::filesystem::u8path(window.config().program_dir);
    return find_post_workbook(dir)
        .value_or(dir / std::filesystem::u8path(std::string(kPostWorkbookName)))
        .string();
}

}  // namespace

// Lists up to `most` records matching this account, host and post fingerprint, one per line. Each
// line holds the outcome caption, the local start minute and the attempt's account in full-width
// brackets, in the order records() returns them. An empty string means no record matched.
std::string journal_row_tip(const journal::Journal& journal, const std::string& account,
                            const std::string& host, const std::string& text1,
                            const std::string& text2, const std::string& picture_address,
                            std::size_t most) {
    journal::Query query;
    query.account = account;
    query.host = host;
    query.fingerprint = journal::fingerprint(text1, text2, picture_address);
    query.limit = most;
    std::string tip;
    for (const auto& record : journal.records(query)) {
        if (!tip.empty()) tip += '\n';
        tip += outcome_caption(record.outcome) + " " + local_minute(record.attempt.started_ms) +
               cp936("（") + record.attempt.account + cp936("）");
    }
    return tip;
}

JournalActions::JournalActions(MainWindow& window, ServiceActions& actions)
    : QObject(&window),
      window_(window),
      actions_(&actions),
      recorder_(journal::default_path(), [](const std::string& message) {
          // The window has no log; the session's error output is where this goes.
          std::fprintf(stderr, "pushdesk: warning: %s\n", message.c_str());
      }) {
    setObjectName(QStringLiteral("journal_actions"));
    // The view is made before the publish recorder, which is built on it together with the
    // recorder, the configured host and "window".
    view_ = std::make_unique<MainServiceWindow>(window);
    publish_recorder_ = std::make_unique<JournalPublishRecorder>(
        recorder_, *view_, window.config().service_host, "window");
    publish_recorder_->set_workbook(workbook_path(window));
    // From here on the run context records through publish_recorder_. The destructor clears this
    // pointer only if it still points here.
    actions.context().recorder = publish_recorder_.get();
    // Tooltip requests arrive at the list's viewport, so the filter sits there.
    window.超级列表框1->viewport()->installEventFilter(this);
    // Every run start checks the list against the journal again.
    connect(&actions, &ServiceActions::run_started, this, &JournalActions::guard_duplicates);
}

JournalActions::~JournalActions() {
    // The run may outlive us by a moment while the window takes its children down.
    if (actions_ && actions_->context().recorder == publish_recorder_.get()) {
        actions_->context().recorder = nullptr;
    }
}

void JournalActions::workbook_read(const QString& workbook) {
    // Later records carry this workbook's path in the file-system encoding that QFile::encodeName
    // gives.
    publish_recorder_->set_workbook(QFile::encodeName(workbook).toStdString());
}

void JournalActions::guard_duplicates() {
    if (!actions_) return;
    // Any rule left from an earlier run is cleared first, so each early return below leaves no row
    // skipped.
    actions_->context().skip_row = nullptr;
    const PostList& list = window_.post_list;
    const journal::Journal* journal = reader();
    if (journal == nullptr) {
        // Nothing written yet, or nowhere to write: there is nothing to send twice.
        std::error_code ec;
        if (recorder_.path().empty() || !std::filesystem::exists(recorder_.path(), ec)) return;
        // A journal that cannot be read may hide rows already out: ask, never resend in silence.
        const int answer =
            notice_box(cp936("发送记录无法读取，无法确认哪些行已经发布过。") + "\r\n" +
                           cp936("停止这次发送吗？"),
                       notice_style::yes_no | notice_style::icon_warning, cp936("重复发送"));
        if (answer == notice_result::no) return;
        // Yes skips every row of this list. A list imported later has a new generation, so its
        // rows are sent.
        actions_->context().skip_row = [&list, generation = list.generation()](int) {
            return list.generation() == generation;
        };
        return;
    }
    const std::string account = MainWindow::field_text(window_.编辑框_用户名);
    const std::string& host = window_.config().service_host;
    // Both sets are limited to the user name now in the field and the configured host.
    const auto accepted = journal->accepted_fingerprints(account, host);
    // Sent with no answer, or begun and never ended: the post may well be out.
    const auto unknown = journal->fingerprints(account, host, journal::Outcome::unknown);
    // Only rows that are both counted and present are checked, starting at next_row. With
    // row_count 10, rows() 8 and next_row 3, rows 3 to 7 are checked and rows 0 to 2 stay false.
    const int rows = std::min(list.row_count, list.rows());
    std::vector<bool> skip(static_cast<std::size_t>(std::max(rows, 0)), false);
    int published = 0, unclear = 0;
    for (int row = std::max(list.next_row, 0); row < rows; ++row) {
        const std::string print = journal::fingerprint(
            list.cell_view(row, 0), list.cell_view(row, 1), list.cell_view(row, 2));
        // A fingerprint that was accepted counts as published even when it also has unknown
        // attempts.
        if (accepted.count(print) != 0) {
            ++published;
        } else if (unknown.count(print) != 0) {
            ++unclear;
        } else {
            continue;
        }
        skip[static_cast<std::size_t>(row)] = true;
    }
    // When nothing matched, there is no question and no skip rule.
    if (published + unclear == 0) return;
    const std::string counts = std::to_string(published) + cp936(" 条已发布，") +
                               std::to_string(unclear) + cp936(" 条结果不明");
    const int answer =
        notice_box(counts + "\r\n" + cp936("跳过这些行，只发送其余的吗？"),
                   notice_style::yes_no | notice_style::icon_question, cp936("重复发送"));
    // No sends every row, including the ones just counted.
    if (answer == notice_result::no) return;
    // An import during the run brings a new list: its rows are not the ones asked about.
    actions_->context().skip_row = [&list, generation = list.generation(),
                                    skip = std::move(skip)](int row) {
        // Rows outside the vector are sent, and so is every row once the list's generation has
        // changed.
        return list.generation() == generation && row >= 0 &&
               static_cast<std::size_t>(row) < skip.size() && skip[static_cast<std::size_t>(row)];
    };
}

const journal::Journal* JournalActions::reader() {
    // Reading never creates the journal: the run does that with its first record.
    std::error_code ec;
    if (std::filesystem::exists(recorder_.path(), ec)) {
        // While the recorder has not failed and holds an open journal, that journal is read.
        if (!recorder_.failed()) {
            if (journal::Journal* j = recorder_.journal()) return j;
        }
        // The read-only open is kept once it succeeds; a failed open leaves read_only_ empty, so
        // the next call tries again. A journal opened earlier is still returned after the file is
        // gone.
        if (!read_only_) read_only_ = journal::Journal::open(recorder_.path(), nullptr, true);
    }
    return read_only_.get();
}

QString JournalActions::row_tip(int row) {
    const PostList& list = window_.post_list;
    if (row < 0 || row >= list.rows()) return {};
    const journal::Journal* journal = reader();
    if (journal == nullptr) return {};
    // Cells 0 to 2 are the same texts and picture address that guard_duplicates fingerprints.
    return from_cp936(journal_row_tip(*journal, MainWindow::field_text(window_.编辑框_用户名),
                                      window_.config().service_host, list.get_cell(row, 0),
                                      list.get_cell(row, 1), list.get_cell(row, 2)));
}

bool JournalActions::eventFilter(QObject* watched, QEvent* event) {
    // Every tooltip request on the viewport is consumed here, so the view's own item tooltips
    // never show.
    if (event->type() == QEvent::ToolTip && watched == window_.超级列表框1->viewport()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = window_.超级列表框1->indexAt(help->pos());
        const QString tip = index.isValid() ? row_tip(index.row()) : QString();
        if (tip.isEmpty()) {
            // An empty tip hides any tooltip still showing from another row.
            QToolTip::hideText();
        } else {
            // The account name is outside text: never rich text.
            QToolTip::showText(help->globalPos(),
                               Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap),
                               window_.超级列表框1->viewport());
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace pushdesk
