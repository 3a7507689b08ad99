#include "app/run_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <memory>

#include "app/app_config.h"
#include "app/main_window.h"
#include "app/qt_words.h"

namespace pushdesk {

int run_window(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Wayland matches the window to its menu entry by this name (pushdesk.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("pushdesk"));
    // Only the main window's destruction ends the program: a notice box closing while
    // the window sits hidden in the tray must not.
    QApplication::setQuitOnLastWindowClosed(false);
    install_qt_chinese(app);
    // The program's folder is the working folder in either mode, as the start has always made it.
    const QString program_dir = QCoreApplication::applicationDirPath();
    QDir::setCurrent(program_dir);

    AppConfig config;
    config.maker_web_address = PUSHDESK_MAKER_WEB_ADDRESS;
    config.version_page_host = PUSHDESK_VERSION_PAGE_HOST;
    config.service_host = PUSHDESK_SERVICE_HOST;
    config.program_dir = QFile::encodeName(program_dir).toStdString();
    config.mode = decide_mode(config.program_dir);
    const UserPath settings = settings_file_for(config.mode, config.program_dir);
    config.settings_file = settings.path().string();

    // The globals (the post list with its titles, the window records) belong to the
    // window and the notice box; they are released when the window goes.
    auto window = std::make_unique<MainWindow>(config);
    QApplication::setWindowIcon(window->program_icon());
    QObject::connect(window.get(), &MainWindow::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Closed while the start-up still ran (its notice box open): the loop would never end.
    if (window->is_closed()) return 0;
    window->show();
    const int result = QApplication::exec();
    window.reset();
    return result;
}

}  // namespace pushdesk
