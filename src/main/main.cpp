// Program entry: the only place that knows both faces of the program. With arguments it
// is the command line (no window, no display); without, it starts the window with the
// build's host values and runs the message loop until the window is destroyed.
#include <QApplication>
#include <QDir>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_config.h"
#include "app/main_window.h"
#include "cli/cli.h"

namespace {

int command_line(int argc, char* argv[]) {
    pushdesk::cli::Environment env;
    env.service_host = PUSHDESK_SERVICE_HOST;
    std::error_code ec;
    env.program_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    env.version = PUSHDESK_VERSION;
    pushdesk::cli::locate_user_files(env);
    return pushdesk::cli::main(std::vector<std::string>(argv, argv + argc), env);
}

int window(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Wayland matches the window to its menu entry by this name (pushdesk.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("pushdesk"));
    // Only the main window's destruction ends the program: a notice box closing while
    // the window sits hidden in the tray must not.
    QApplication::setQuitOnLastWindowClosed(false);
    // post.ini and the post workbook live beside the program.
    const QString program_dir = QCoreApplication::applicationDirPath();
    QDir::setCurrent(program_dir);

    pushdesk::AppConfig config;
    config.maker_web_address = PUSHDESK_MAKER_WEB_ADDRESS;
    config.version_page_host = PUSHDESK_VERSION_PAGE_HOST;
    config.service_host = PUSHDESK_SERVICE_HOST;
    config.program_dir = program_dir.toStdString();

    // The globals (the post list with its titles, the window records) belong to the
    // window and the notice box; they are released when the window goes.
    auto window = std::make_unique<pushdesk::MainWindow>(config);
    QApplication::setWindowIcon(window->program_icon());
    QObject::connect(window.get(), &pushdesk::MainWindow::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Closed while the start-up still ran (its notice box open): the loop would never end.
    if (window->is_closed()) return 0;
    window->show();
    const int result = QApplication::exec();
    window.reset();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (pushdesk::cli::wants_command_line(argc, argv)) return command_line(argc, argv);
    return window(argc, argv);
}
