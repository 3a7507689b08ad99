// Plays the demo as a user would, in the real window, for the documentation screenshots:
// log in as demo/demo123, import the workbook beside the program, start a run with
// interval 1. Usage: e2e_demo_driver PROGRAM_DIR SERVICE_HOST [STEP_MS [login-only|watch]]
// ("login-only" fills the fields and logs in, and stops there; "watch" fills them, says
// "ready" and then only reports, one line each, what the user's clicks did: 保存密码 ticked
// or not, a login begun, a login ended with its status).
// With --timeline PORT it shows the simulator's timeline page instead, in a plain Qt
// text browser (the machine has no web browser with CJK fonts).
#include <httplib.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/qt_words.h"
#include "app/service_window.h"
#include "http/web_request.h"

namespace {

class TimelineBrowser final : public QTextBrowser {
  public:
    explicit TimelineBrowser(int port) : port_(port) {}
    QVariant loadResource(int type, const QUrl& url) override {
        httplib::Client client("127.0.0.1", url.port(port_));
        client.set_follow_location(true);
        auto res = client.Get(url.path(QUrl::FullyEncoded).toStdString());
        if (!res) return {};
        const QByteArray body(res->body.data(), static_cast<qsizetype>(res->body.size()));
        if (type == QTextDocument::ImageResource) return QImage::fromData(body);
        return QString::fromUtf8(body);
    }

  private:
    int port_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    pushdesk::install_qt_chinese(app);  // as the program does
    // The demo's sign-in is not kept beyond this run.
    pushdesk::set_cookie_store_path(std::filesystem::path());
    if (std::string(argv[1]) == "--timeline") {
        const int port = std::atoi(argv[2]);
        TimelineBrowser browser(port);
        browser.resize(900, 1000);
        browser.move(0, 0);
        browser.setSource(QUrl(QStringLiteral("http://127.0.0.1:%1/timeline").arg(port)));
        browser.show();
        return QApplication::exec();
    }
    pushdesk::AppConfig config;
    config.program_dir = argv[1];
    config.service_host = argv[2];
    config.version_page_host = argv[2];
    config.maker_web_address = std::string("http://") + argv[2] + "/";
    config.tray_available = false;
    pushdesk::MainWindow window(config);
    window.move(0, 0);
    window.show();
    auto* actions = window.findChild<pushdesk::ServiceActions*>(QStringLiteral("service_actions"));
    if (actions == nullptr) return 1;
    // The countdown keeps its captions; only the length of a step is shortened, so a
    // screenshot can show several rows done.
    if (argc > 3) actions->waiter().set_step_override(std::strtoull(argv[3], nullptr, 10));

    const std::string mode = argc > 4 ? argv[4] : "";
    const auto report = [](const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    if (mode == "watch") {
        QObject::connect(window.选择框_保存密码, &QCheckBox::toggled, &window,
                         [report](bool on) { report(QStringLiteral("保存密码 %1").arg(int(on))); });
        QObject::connect(window.编辑框2, &QLineEdit::textEdited, &window,
                         [report](const QString& text) { report(QStringLiteral("aid ") + text); });
        QObject::connect(window.按钮_登录, &QPushButton::pressed, &window,
                         [report] { report(QStringLiteral("登录 begins")); });
        // Connected after the window's own handler, so this runs once the login has ended.
        QObject::connect(window.按钮_登录, &QPushButton::clicked, &window, [report, &window] {
            report(QStringLiteral("登录 ends ") + window.标签5->text());
        });
    }
    QTimer::singleShot(1000, &window, [&window, mode, report] {
        window.set_field_text(window.编辑框_用户名, "demo");
        window.set_field_text(window.编辑框_密码, "demo123");
        window.set_field_text(window.编辑框2, "1001");
        window.set_field_text(window.编辑框1, "1");
        if (mode == "watch") {
            report(QStringLiteral("ready"));
            return;
        }
        window.按钮_登录->click();
        if (mode == "login-only") return;
        window.按钮_导入数据->click();
        window.按钮_开始发送->click();
    });
    QObject::connect(&window, &pushdesk::MainWindow::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return QApplication::exec();
}
