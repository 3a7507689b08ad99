// Tells a user whose window is out of sight how the sending run goes: a tray message for
// each row that failed and one when the run is over. Nothing while the window is shown,
// nothing on a desktop without a notification area.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

namespace pushdesk {

class MainWindow;
class ServiceActions;
class TrayIcon;

class RunNotices final : public QObject {
  public:
    RunNotices(MainWindow& window, ServiceActions& service, TrayIcon& tray);

    // The text of a failed row's notice: its row number (from 1) and its first words.
    static QString failed_row_text(int row, const QString& text);

  private:
    void run_started();
    void row_marked(int row);
    void run_ended();
    void tell(const QString& title, const QString& text);

    MainWindow& window_;
    TrayIcon& tray_;
    QMetaObject::Connection marks_;
    int accepted_ = 0;
    int failed_ = 0;
    int missed_ = 0;  // passed over: 已错过 or 时间无效
    bool told_end_ = false;
};

}  // namespace pushdesk
