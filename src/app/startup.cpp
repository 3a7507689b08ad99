#include "app/startup.h"

#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/settings.h"
#include "app/update.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

// Ends a wait once the window has been exposed (and so painted).
class ExposeWatcher final : public QObject {
  public:
    explicit ExposeWatcher(QEventLoop& loop) : loop_(loop) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // The widget paints in its own handling of the event; end the wait after it.
            QTimer::singleShot(0, &loop_, &QEventLoop::quit);
        }
        return false;
    }

  private:
    QEventLoop& loop_;
};

// A desktop that never exposes the window (or exposes it late) must not hold the start.
constexpr int expose_wait_ms = 1000;

void show_and_wait_for_paint(MainWindow& window) {
    window.show();
    QWindow* handle = window.windowHandle();
    if (handle == nullptr || handle->isExposed()) return;
    QEventLoop loop;
    ExposeWatcher watcher(loop);
    handle->installEventFilter(&watcher);
    QTimer::singleShot(expose_wait_ms, &loop, &QEventLoop::quit);
    loop.exec();
    handle->removeEventFilter(&watcher);
}

}  // namespace

void run_startup(MainWindow& window) {
    // The version host may take seconds and the settings may bring up the interval
    // notice: the window is on screen first, so the box has a visible owner.
    show_and_wait_for_paint(window);
    window.set_tray_icon(window.program_icon(), cp936("讯桥 推送台"));
    // The settings are shown before the version request starts: a silent version host
    // must not leave the user name, aid and interval blank for seconds.
    load_settings(window);
    const std::string page = fetch_version_page(window.config().version_page_host);
    show_update_notice(window, page);
}

}  // namespace pushdesk
