// Starts the real window as the program does, with the version page host given on the
// command line, and prints the milliseconds from the launch time the caller passes
// (CLOCK_REALTIME, ns) to the moment the window is first exposed; then exits.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/main_window.h"
#include "text/text_rules.h"

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Watches every window of the program: the main window is shown and exposed while it is
// still being constructed (its start-up waits for that), so the watch is in place first.
class ExposeWatch : public QObject {
  public:
    explicit ExposeWatch(long long launched) : launched_(launched) {}

    bool done() const { return done_; }
    // From now on the first expose also ends the event loop.
    void quit_on_expose() { quit_ = true; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window != nullptr && window->isExposed() &&
            window->objectName().startsWith(QStringLiteral("MainWindow")) && !done_) {
            done_ = true;
            std::printf("%.1f\n", static_cast<double>(now_ns() - launched_) / 1e6);
            std::fflush(stdout);
            if (quit_) {
                QCoreApplication::exit(0);
            }
        }
        return false;
    }

  private:
    long long launched_;
    bool done_ = false;
    bool quit_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::string host;
    long long launched = now_ns();
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--version-host") host = args[i + 1].toStdString();
        if (args[i] == "--launched-ns") launched = args[i + 1].toLongLong();
    }
    if (host.empty()) {
        std::fprintf(stderr,
                     "usage: app_startup_probe --version-host HOST[:PORT] [--launched-ns N]\n");
        return 2;
    }
    // A settings file with a valid interval, so no notice box waits for a person.
    QTemporaryDir dir;
    std::ofstream(dir.filePath("post.ini").toStdString(), std::ios::binary)
        << pushdesk::cp936("[配置名]\r\nname=bench\r\ntime=5\r\n");
    QDir::setCurrent(dir.path());

    pushdesk::AppConfig config;
    config.maker_web_address = "http://127.0.0.1/";
    config.version_page_host = host;
    config.service_host = host;
    config.program_dir = dir.path().toStdString();

    ExposeWatch watch(launched);
    app.installEventFilter(&watch);
    pushdesk::MainWindow window(config);
    if (watch.done()) {
        return 0;
    }
    watch.quit_on_expose();
    window.show();
    return QApplication::exec();
}
