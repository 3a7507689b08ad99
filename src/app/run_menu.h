// 暂停发送, 继续发送 and 发送设置: one menu, opened from the tray icon (while the window is
// hidden there) and by a right click on 超级列表框1.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <memory>

#include "app/schedule_dialog.h"

namespace pushdesk {

class MainWindow;
class ServiceActions;
class TrayIcon;

// The window's parts().run_menu (object name "run_menu").
class RunMenu final : public QObject {
    Q_OBJECT

  public:
    RunMenu(MainWindow& window, ServiceActions& actions, TrayIcon& tray);
    ~RunMenu() override;

    QMenu* menu() const { return menu_.get(); }
    // Pause is offered while a run goes, resume while it is held; neither without a run.
    QAction* pause_action() const { return pause_; }
    QAction* resume_action() const { return resume_; }
    QAction* settings_action() const { return settings_; }

    // Opens 发送设置 with what post.ini holds, or brings the open one forward. What it
    // saves goes to post.ini, and to the run in progress from its next turn.
    void open_settings();
    ScheduleDialog* settings_dialog() const { return dialog_; }

  private:
    void show_on_list(const QPoint& at);
    void update_actions();

    MainWindow& window_;
    ServiceActions& actions_;
    std::unique_ptr<QMenu> menu_;
    QAction* pause_ = nullptr;
    QAction* resume_ = nullptr;
    QAction* settings_ = nullptr;
    QPointer<ScheduleDialog> dialog_;
};

}  // namespace pushdesk
