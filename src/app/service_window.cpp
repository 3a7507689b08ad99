/*
 * Adapts the main window to the service layer. MainServiceWindow reads and writes the window's
 * fields for the service layer, and QtStepWaiter waits out each countdown step. ServiceActions
 * owns both, together with the shared context and the sending run. start_run takes the per-account
 * lock, reloads the timing and blocks in the run, while pause and resume flip the flag the run
 * reads at each step.
 */
#include "app/service_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "app/main_window.h"
#include "app/notice_box.h"
#include "app/settings.h"
#include "base/run_lock.h"
#include "text/text_rules.h"

namespace pushdesk {

std::string MainServiceWindow::user_name() {
    return MainWindow::field_text(window_.编辑框_用户名);
}
std::string MainServiceWindow::password() {
    return MainWindow::field_text(window_.编辑框_密码);
}
bool MainServiceWindow::save_password_ticked() {
    return window_.选择框_保存密码->isChecked();
}
void MainServiceWindow::set_login_status(const std::string& caption) {
    MainWindow::set_label_text(window_.标签5, caption);
}
std::string MainServiceWindow::aid() {
    return MainWindow::field_text(window_.编辑框2);
}
std::string MainServiceWindow::interval_text() {
    return MainWindow::field_text(window_.编辑框1);
}
bool MainServiceWindow::picture_box_ticked() {
    return window_.选择框_图片控制->isChecked();
}
void MainServiceWindow::set_picture_box(bool ticked) {
    window_.选择框_图片控制->setChecked(ticked);
}
bool MainServiceWindow::long_box_ticked() {
    return window_.选择框_长微博->isChecked();
}
void MainServiceWindow::set_long_box(bool ticked) {
    window_.选择框_长微博->setChecked(ticked);
}
void MainServiceWindow::set_countdown(const std::string& caption) {
    MainWindow::set_label_text(window_.标签3, caption);
}

bool QtStepWaiter::wait_step(std::uint64_t step_ms) {
    if (aborted_) return false;
    // The override, when set, replaces every step length; an override of 10 makes a 1000 ms step
    // wait just over 10 ms.
    const std::uint64_t length = override_.value_or(step_ms);
    const std::uint64_t start = clock_.tick_ms();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool done = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const std::uint64_t elapsed = clock_.tick_ms() - start;
        if (elapsed > length) {
            done = true;
            loop.quit();
        } else {
            // A timer that fires early restarts for the rest plus 1 ms: with length 1000 and
            // elapsed 997 it restarts for 4 ms, so the step ends only once the tick count shows
            // more than 1000.
            timer.start(static_cast<int>(length - elapsed + 1));
        }
    });
    timer.start(static_cast<int>(length + 1));
    loop.exec();
    // The loop also ends when the application quits; the run must not outlive the window.
    if (!done) aborted_ = true;
    // An abort that arrives during the wait, from the closed or aboutToQuit handler, makes this
    // step false even though its timer completed.
    return done && !aborted_;
}

// context_ keeps view_ and waiter_, and run_ keeps context_, which the header's member order
// builds first; the pause flag is handed to the context only after construction.
ServiceActions::ServiceActions(MainWindow& window)
    : QObject(&window),
      window_(window),
      view_(window),
      waiter_(window.pump()),
      context_{window.config().service_host, view_, window.post_list, window.pump(), waiter_},
      run_(context_) {
    setObjectName(QStringLiteral("service_actions"));
    context_.paused = &paused_;
    connect(&window, &MainWindow::closed, this, [this] { waiter_.abort(); });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { waiter_.abort(); });
}

void ServiceActions::login() {
    service_login(context_);
}

void ServiceActions::start_run() {
    // A click during the run is the run's to ignore; it holds the lock already.
    if (run_.active()) {
        run_();
        return;
    }
    const std::string account = view_.user_name();
    // Taken per account and service host before anything else; a failed take only warns below, and
    // the run then goes ahead unguarded.
    const RunLock lock = RunLock::take(account, context_.service_host, "pushdesk window");
    if (lock.state() == RunLock::State::busy) {
        const std::string who =
            lock.holder().empty() ? std::string() : cp936("（进程 ") + lock.holder() + cp936("）");
        notice_box(cp936("账号 ") + account + cp936(" 正在由另一个进程发送") + who +
                   cp936("，请等它结束后再开始发送。"));
        return;
    }
    if (lock.state() == RunLock::State::failed) {
        // The window has no log; the session's error output is where this goes.
        std::fprintf(stderr, "pushdesk: warning: no guard against a second run: %s\n",
                     lock.error().c_str());
    }
    // The timing is read anew at each start, as the interval is at each turn.
    context_.timing.settings = load_schedule_settings(window_);
    paused_ = false;
    running_ = true;
    emit run_started();
    emit run_state_changed();
    // Blocks until the run ends; its waits run nested event loops, so clicks, pause, resume and
    // the close signal are still handled meanwhile.
    run_();
    running_ = false;
    paused_ = false;
    emit run_ended();
    emit run_state_changed();
}

void ServiceActions::pause() {
    // exchange returns the old value, so a second pause, or a pause with no run, emits nothing;
    // the same holds for resume below.
    if (!running_ || paused_.exchange(true)) return;
    emit run_state_changed();
}

void ServiceActions::resume() {
    if (!running_ || !paused_.exchange(false)) return;
    emit run_state_changed();
}

}  // namespace pushdesk
