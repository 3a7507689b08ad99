/*
 * Builds one menu with pause, resume and settings, shared by the tray icon and the list's right
 * click. The actions' enabled state follows ServiceActions through run_state_changed. The settings
 * dialog is opened at most once at a time, tracked by a QPointer that clears when the dialog
 * deletes itself on close.
 */
#include "app/run_menu.h"

#include <QTableView>

#include "app/main_window.h"
#include "app/schedule_dialog.h"
#include "app/service_window.h"
#include "app/settings.h"
#include "app/tray_icon.h"

namespace pushdesk {

RunMenu::RunMenu(MainWindow& window, ServiceActions& actions, TrayIcon& tray)
    : QObject(&window), window_(window), actions_(actions), menu_(std::make_unique<QMenu>()) {
    setObjectName(QStringLiteral("run_menu"));
    menu_->setObjectName(QStringLiteral("run_menu"));
    menu_->setFont(window.font());
    pause_ = menu_->addAction(QString::fromUtf8("暂停发送"));
    resume_ = menu_->addAction(QString::fromUtf8("继续发送"));
    menu_->addSeparator();
    settings_ = menu_->addAction(QString::fromUtf8("发送设置"));
    connect(pause_, &QAction::triggered, &actions, &ServiceActions::pause);
    connect(resume_, &QAction::triggered, &actions, &ServiceActions::resume);
    connect(settings_, &QAction::triggered, this, &RunMenu::open_settings);
    connect(&actions, &ServiceActions::run_state_changed, this, &RunMenu::update_actions);
    // Sets the first state, since no run_state_changed arrives before this connection.
    update_actions();

    tray.set_menu(menu_.get());
    QTableView* list = window.超级列表框1;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, &RunMenu::show_on_list);
}

RunMenu::~RunMenu() = default;

void RunMenu::update_actions() {
    // E.g. running and not paused: pause on, resume off; with no run, both off.
    pause_->setEnabled(actions_.running() && !actions_.paused());
    resume_->setEnabled(actions_.running() && actions_.paused());
}

void RunMenu::show_on_list(const QPoint& at) {
    // A list's context menu requests come in the coordinates of its viewport.
    menu_->popup(window_.超级列表框1->viewport()->mapToGlobal(at));
}

void RunMenu::open_settings() {
    // dialog_ goes null once the close-deleted dialog is gone, so a closed dialog is built anew.
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    // Not modal: a modal loop here would stand inside the run's waits and hold its countdown.
    dialog_ = new ScheduleDialog(&window_, load_schedule_settings(window_),
                                 [this](const plan::Settings& chosen) {
                                     // Returning false keeps the dialog open with its refusal
                                     // shown.
                                     if (!save_schedule_settings(window_, chosen)) return false;
                                     if (actions_.running()) {
                                         // Only grace, jitter and quiet hours are copied into the
                                         // running plan; its other settings stay as they are.
                                         plan::Settings& now = actions_.context().timing.settings;
                                         now.grace = chosen.grace;
                                         now.jitter_percent = chosen.jitter_percent;
                                         now.quiet = chosen.quiet;
                                     }
                                     return true;
                                 });
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->setFont(window_.font());
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

}  // namespace pushdesk
