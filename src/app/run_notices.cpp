/*
 * Counts how each row of a sending run ends by watching the list model's dataChanged on the mark
 * column between run_started and run_ended. A failed or passed-over row raises a tray notice, and
 * the end of the run raises one summary, sent once thanks to told_end_. Notices go out only while
 * the window is hidden or minimized and a tray exists.
 */
#include "app/run_notices.h"

#include <QAbstractItemModel>
#include <QTableView>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/service_window.h"
#include "app/tray_icon.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

constexpr int mark_column = 3;
constexpr qsizetype first_words_length = 20;

}  // namespace

RunNotices::RunNotices(MainWindow& window, ServiceActions& service, TrayIcon& tray)
    : QObject(&window), window_(window), tray_(tray) {
    setObjectName(QStringLiteral("run_notices"));
    connect(&service, &ServiceActions::run_started, this, &RunNotices::run_started);
    connect(&service, &ServiceActions::run_ended, this, &RunNotices::run_ended);
}

QString RunNotices::failed_row_text(int row, const QString& text) {
    QString words = text.simplified();
    // simplified() first folds line breaks and runs of spaces; e.g. 30 characters become the first
    // 20 plus an ellipsis.
    if (words.size() > first_words_length) words = words.left(first_words_length) + u'…';
    // row counts from 0, so row 4 reads as 第5行.
    return QString::fromUtf8("第%1行：%2").arg(row + 1).arg(words);
}

void RunNotices::run_started() {
    accepted_ = failed_ = missed_ = 0;
    told_end_ = false;
    // The run marks each row in the list; the marks are what the user would have seen.
    QObject::disconnect(marks_);
    marks_ = connect(window_.超级列表框1->model(), &QAbstractItemModel::dataChanged, this,
                     [this](const QModelIndex& from, const QModelIndex& to) {
                         // Only ranges that cover column 3 matter; a change to columns 0 to 2
                         // alone is ignored.
                         if (from.column() > mark_column || to.column() < mark_column) return;
                         for (int row = from.row(); row <= to.row(); ++row) row_marked(row);
                     });
}

void RunNotices::row_marked(int row) {
    const PostList& list = window_.post_list;
    if (row < 0 || row >= list.rows()) return;
    const std::string mark = list.get_cell(row, mark_column);
    // Marks are stored as code page 936 bytes, so the literals are converted before comparing.
    const bool failed = mark == cp936("发布失败");
    if (mark == cp936("已发布")) {
        ++accepted_;
    } else if (failed || mark == cp936("已错过") || mark == cp936("时间无效")) {
        ++(failed ? failed_ : missed_);
        const std::string first = list.get_cell(row, 0);
        // Falls back to column 1 when column 0 is empty.
        const std::string text = first.empty() ? list.get_cell(row, 1) : first;
        tell(from_cp936(mark), failed_row_text(row, from_cp936(text)));
    } else {
        // Any other mark, e.g. an empty cell, is neither counted nor ends the run.
        return;
    }
    // The run still waits out one interval after its last row; the user hears at once.
    if (row + 1 >= list.row_count) run_ended();
}

void RunNotices::run_ended() {
    // Disconnected in every case, so marks arriving after the end are not counted.
    QObject::disconnect(marks_);
    // With nothing marked no summary goes out; told_end_ keeps the early end from row_marked and
    // the service's own run_ended from both sending it.
    if (told_end_ || accepted_ + failed_ + missed_ == 0) return;
    told_end_ = true;
    QString counts = QString::fromUtf8("已发布 %1 条，失败 %2 条").arg(accepted_).arg(failed_);
    // Only a timed sheet passes rows over; the counts of any other run read as they did.
    if (missed_ > 0) counts += QString::fromUtf8("，未发送 %1 条").arg(missed_);
    tell(QString::fromUtf8("发送结束"), counts);
}

void RunNotices::tell(const QString& title, const QString& text) {
    // A window in sight shows the marks itself, so no notice is raised.
    if (window_.isVisible() && !window_.isMinimized()) return;
    if (!window_.tray_available()) return;
    tray_.notify(title, text);
}

}  // namespace pushdesk
