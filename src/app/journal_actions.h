// The window's side of the send journal: its sending run records every publication, and a
// row of the list shows that row's journal history for the signed-in account as its
// tooltip. Both only read the window; neither changes a mark or the run.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "journal/recorder.h"
#include "service/run_journal.h"

namespace pushdesk {

class MainWindow;
class MainServiceWindow;
class ServiceActions;

// One line per attempt, newest first, e.g. "已发布 2026-12-16 16:23（demo）" (code page
// 936); "" when the journal knows nothing of these cells for the account and host.
std::string journal_row_tip(const journal::Journal& journal, const std::string& account,
                            const std::string& host, const std::string& text1,
                            const std::string& text2, const std::string& picture_address,
                            std::size_t most = 5);

// The window's parts().journal (object name "journal_actions"). It records the runs of
// `actions` for as long as both live, whichever of the two goes first.
class JournalActions final : public QObject {
    Q_OBJECT

  public:
    JournalActions(MainWindow& window, ServiceActions& actions);
    ~JournalActions() override;
    // The tooltip of a list row, in the widgets' text.
    QString row_tip(int row);
    journal::Recorder& recorder() { return recorder_; }
    // The list has been filled from `workbook`: later records name it.
    void workbook_read(const QString& workbook);
    // Before a run: rows it would send that the journal shows accepted, or begun and never
    // ended, for the account in the user-name field on this host. When there are any, one
    // box asks whether to skip them (the default); skipped rows keep their mark and the
    // run passes over them.
    void guard_duplicates();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    const journal::Journal* reader();

    MainWindow& window_;
    QPointer<ServiceActions> actions_;
    journal::Recorder recorder_;
    std::unique_ptr<MainServiceWindow> view_;
    std::unique_ptr<JournalPublishRecorder> publish_recorder_;
    std::unique_ptr<journal::Journal> read_only_;
};

}  // namespace pushdesk
