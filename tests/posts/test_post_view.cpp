// The post list in the real window: the model behind 超级列表框1 and the import button.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/main_window.h"
#include "app/post_list_view.h"
#include "app/workbook_source.h"
#include "posts/import.h"
#include "settings/ini.h"
#include "text/text_rules.h"

namespace {

using pushdesk::cp936;

// One QApplication serves every test in the process, built on the first call; the platform
// variable must be set before that construction, and a value the caller already set is kept.
QApplication& app() {
    // No display in test runs; the offscreen platform draws into memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // argc and argv are static because QApplication keeps referring to them for its whole life.
    static int argc = 1;
    static char name[] = "post_view_test";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// Nothing listens there, so the window's start-up fetch fails at once.
std::string closed_host() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // addr is zeroed, so sin_port is 0 and bind lets the system choose a free loopback port;
    // getsockname then reads which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The socket is closed before the port is returned, so nothing is bound to it, and each call
    // may yield a different port.
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

class PostView : public ::testing::Test {
  protected:
    void SetUp() override {
        // Creates the shared QApplication before any widget exists.
        app();
        ASSERT_TRUE(dir.isValid());
        // The sealing key and cookies stay in the test's folder; a valid interval keeps
        // start-up from raising its notice box.
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        QFile ini(dir.filePath(QStringLiteral("post.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The ini text is converted with cp936, CRLF line ends included, before it is written.
        ini.write(QByteArray::fromStdString(cp936("[配置名]\r\ntime=5\r\n")));
        ini.close();
        pushdesk::AppConfig config;
        // Each host gets its own closed_host call, so every address the window contacts is a port
        // with no listener.
        config.maker_web_address = "http://" + closed_host() + "/";
        config.version_page_host = closed_host();
        config.service_host = closed_host();
        // The program folder is the test's temporary folder, so the copy put_workbook makes lands
        // where the import button reads it in these tests.
        config.program_dir = dir.path().toStdString();
        config.tray_available = false;
        window = std::make_unique<pushdesk::MainWindow>(config);
        view = window->超级列表框1;
    }
    void put_workbook(const char* fixture) {
        // overwrite_existing lets a test import one fixture and then replace it with another under
        // the same name.
        std::filesystem::copy_file(
            std::string(FIXTURE_DIR) + "/" + fixture,
            std::filesystem::path(dir.path().toStdString()) / pushdesk::kPostWorkbookName,
            std::filesystem::copy_options::overwrite_existing);
    }
    QString shown(int row, int column) const {
        // The display text the view's model gives for one cell.
        return view->model()->index(row, column).data().toString();
    }
    QList<int> selected_rows() const {
        QList<int> rows;
        // selectedRows lists only rows whose every column is selected, so partial selections are
        // not reported.
        for (const auto& index : view->selectionModel()->selectedRows()) {
            rows.append(index.row());
        }
        return rows;
    }

    QTemporaryDir dir;
    std::unique_ptr<pushdesk::MainWindow> window;
    QTableView* view = nullptr;
};

// Every column keeps its 125 px; the last one also reaches the list's right edge.
void expect_column_width(const QTableView* view, int c) {
    if (c + 1 < view->model()->columnCount()) {
        EXPECT_EQ(view->columnWidth(c), 125) << "column " << c;
    } else {
        EXPECT_GE(view->columnWidth(c), 125) << "column " << c;
    }
}

TEST_F(PostView, BeforeAnyImportTheFourColumnsShowWithoutRows) {
    auto* model = view->model();
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->rowCount(), 0);
    const QStringList titles{QStringLiteral("微博内容1"), QStringLiteral("微博内容2"),
                             QStringLiteral("图片地址"), QStringLiteral("发布状态")};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
        expect_column_width(view, c);
    }
    // The view shows its four headers while post_list itself has no column titles and no rows yet.
    EXPECT_TRUE(window->post_list.column_titles.empty());
    EXPECT_EQ(window->post_list.row_count, 0);
}

TEST_F(PostView, ImportButtonFillsTheListAndSelectsRowZero) {
    put_workbook("posts.xls");
    window->按钮_导入数据->click();
    auto* model = view->model();
    // posts.xls yields eight rows; the checks cover spaces kept at both ends, a status text and a
    // date shown as text.
    ASSERT_EQ(model->rowCount(), 8);
    EXPECT_EQ(shown(1, 0), QStringLiteral(" 前后有空格 "));
    EXPECT_EQ(shown(4, 3), QStringLiteral("已发布"));
    EXPECT_EQ(shown(2, 2), QStringLiteral("2024/1/5"));
    EXPECT_EQ(selected_rows(), QList<int>{0});
    EXPECT_EQ(view->selectionModel()->currentIndex().row(), 0);
    for (int c = 0; c < 4; ++c) {
        expect_column_width(view, c);
        // Cells can be neither edited nor checked in the view.
        EXPECT_FALSE(model->flags(model->index(0, c)).testFlag(Qt::ItemIsEditable));
        EXPECT_FALSE(model->flags(model->index(0, c)).testFlag(Qt::ItemIsUserCheckable));
    }
    // The file dialog's filter is held in code page 936.
    EXPECT_EQ(window->通用对话框1.filter, cp936("Excel文件(*.xls)|*.xls"));
    EXPECT_FALSE(window->通用对话框1.initial_dir.empty());
}

TEST_F(PostView, SendingRunMarksAndSelectionReachTheView) {
    put_workbook("gap.xls");
    window->按钮_导入数据->click();
    auto& list = window->post_list;
    // Changes made on post_list directly, as a sending run makes them, must show in the view
    // without another import.
    list.select_row(2);
    list.set_cell(2, 3, cp936("已发布"));
    EXPECT_EQ(selected_rows(), QList<int>{2});
    EXPECT_EQ(shown(2, 3), QStringLiteral("已发布"));
    list.select_row(3);  // past the end: the selection stays
    EXPECT_EQ(selected_rows(), QList<int>{2});
    // A second import replaces the rows and goes back to row 0.
    window->按钮_导入数据->click();
    // The same gap.xls is read again: three rows, the status written above is gone, and the
    // selection and next_row return to 0.
    EXPECT_EQ(view->model()->rowCount(), 3);
    EXPECT_EQ(shown(2, 3), QString());
    EXPECT_EQ(selected_rows(), QList<int>{0});
    EXPECT_EQ(list.next_row, 0);
}

// A view hears of an import as Qt's model contract asks: one reset, announced while the
// old rows can still be read, then the new columns and rows as insertions whose counts
// agree with what the model reports on either side.
TEST_F(PostView, ImportIsAnnouncedAsOneResetBeforeTheRowsChange) {
    put_workbook("posts.xls");
    window->按钮_导入数据->click();
    auto* model = view->model();
    ASSERT_EQ(model->rowCount(), 8);
    // Taken before any signal is connected, to compare with what the view could still read while
    // the reset was announced.
    const QString old_first = shown(1, 0);

    int resets = 0;
    std::vector<std::string> faults;
    std::vector<std::pair<int, int>> shape_before_reset;
    QString first_before_reset;
    // Connections without a context object run directly inside the emit, so each check sees the
    // model as it stands at that signal.
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, [&] {
        shape_before_reset.emplace_back(model->rowCount(), model->columnCount());
        first_before_reset = shown(1, 0);
    });
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted,
                     [&](const QModelIndex&, int first, int) {
                         // Rows announced before they arrive start at the current row count; any
                         // other first row means the rows were already in.
                         if (model->rowCount() != first) faults.push_back("rows announced late");
                     });
    QObject::connect(model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int, int last) {
                         // After insertion the count must equal the last inserted row plus one.
                         if (model->rowCount() != last + 1) faults.push_back("rows miscounted");
                     });
    QObject::connect(model, &QAbstractItemModel::columnsAboutToBeInserted,
                     [&](const QModelIndex&, int first, int) {
                         if (model->columnCount() != first) faults.push_back("column late");
                     });
    QObject::connect(model, &QAbstractItemModel::columnsInserted,
                     [&](const QModelIndex&, int, int last) {
                         if (model->columnCount() != last + 1)
                             faults.push_back("columns miscounted");
                     });

    // gap.xls replaces posts.xls, so the second import goes from eight rows to three.
    put_workbook("gap.xls");
    window->按钮_导入数据->click();
    // Exactly one reset, announced while the model still reported eight rows and four columns and
    // still showed the old second row.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(shape_before_reset, (std::vector<std::pair<int, int>>{{8, 4}}));
    EXPECT_EQ(first_before_reset, old_first);
    // The streamed message is built only when the expectation fails, that is when faults holds an
    // entry.
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->columnCount(), 4);
    for (int c = 0; c < 4; ++c) expect_column_width(view, c);
}

TEST_F(PostView, RowsAddedOneByOneReachTheViewInBatches) {
    auto& list = window->post_list;
    for (int r = 0; r < 3; ++r) {
        // Rows are added straight to post_list, with no import, each with a cell in column 0.
        list.set_cell(list.add_row(), 0, cp936("行") + std::to_string(r));
    }
    EXPECT_EQ(view->model()->rowCount(), 1);  // the first at once, the others batched
    QElapsedTimer waited;
    waited.start();
    // Pumps the event loop in slices of up to 50 ms until the batch arrives, giving up after 5000
    // ms so a lost batch fails instead of hanging.
    while (view->model()->rowCount() < 3 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(view->model()->rowCount(), 3);
    EXPECT_EQ(shown(2, 0), QStringLiteral("行2"));
}

TEST_F(PostView, MissingWorkbookLeavesTheEmptyList) {
    // No workbook was put in the folder, so the import finds nothing; the four columns remain and
    // nothing is selected.
    window->按钮_导入数据->click();
    EXPECT_EQ(view->model()->columnCount(), 4);
    EXPECT_EQ(view->model()->rowCount(), 0);
    EXPECT_TRUE(selected_rows().isEmpty());
}

// A drop lands on the list's viewport and reaches the window's drop handling, as a file
// dragged from a file manager does.
bool drop_file(QWidget* target, const QString& file, bool drop) {
    QMimeData data;
    // The drag carries a single local file URL.
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter ends the drag; with drop false only the enter is tried, and its acceptance
    // is returned.
    if (!enter.isAccepted() || !drop) {
        return enter.isAccepted();
    }
    // QDropEvent takes the point as QPointF; the drop's own acceptance is the result.
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
}

TEST_F(PostView, DroppedWorkbookFillsTheListUnderAnyName) {
    window->show();
    // The name differs from kPostWorkbookName and holds spaces and non-ASCII characters, so
    // acceptance cannot depend on the file name.
    const QString file = dir.filePath(QStringLiteral("我的帖子 2024.xlsx"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FIXTURE_DIR "/lo_posts.xlsx"), file));
    ASSERT_TRUE(drop_file(view->viewport(), file, true));
    QElapsedTimer waited;
    waited.start();
    while (view->model()->rowCount() < 3 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_EQ(view->model()->rowCount(), 3);
    EXPECT_EQ(shown(0, 0), QStringLiteral("第一条微博，你好"));
    // The numeric cell in row 2 shows all of its digits as text.
    EXPECT_EQ(shown(2, 1), QStringLiteral("1234567.8912"));
    EXPECT_EQ(selected_rows(), QList<int>{0});
    EXPECT_EQ(window->post_list.next_row, 0);
}

TEST_F(PostView, PortableDropRemembersNothing) {
    const QString file = dir.filePath(QStringLiteral("elsewhere.xlsx"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FIXTURE_DIR "/lo_posts.xlsx"), file));
    ASSERT_TRUE(drop_file(view->viewport(), file, true));
    // A single pass of the event loop must deliver the rows here, unlike the waiting loop above.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->model()->rowCount(), 3);
    EXPECT_EQ(pushdesk::ini::read_value(dir.filePath(QStringLiteral("post.ini")).toStdString(),
                                        cp936("配置名"), "lastdir", "<none>"),
              "<none>");
}

TEST_F(PostView, DropOfSomethingElseIsRefusedAndKeepsTheList) {
    put_workbook("gap.xls");
    window->按钮_导入数据->click();
    ASSERT_EQ(view->model()->rowCount(), 3);
    // A picture file, which the drag must not accept.
    const QString picture = dir.filePath(QStringLiteral("photo.png"));
    QFile png(picture);
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write("\x89PNG\r\n\x1a\n");
    png.close();
    // With drop false only the drag-enter is sent; the picture and, below, a folder must both be
    // refused there.
    EXPECT_FALSE(drop_file(view->viewport(), picture, false));
    EXPECT_FALSE(drop_file(view->viewport(), dir.path(), false));  // a folder
    QCoreApplication::processEvents();
    // Neither refusal touches the three imported rows.
    EXPECT_EQ(view->model()->rowCount(), 3);
}

// An installed window: its folder takes no files, post.ini lives in the user's
// configuration folder, and 导入数据 reads the workbook from the folder last imported from,
// else from the chooser's pick.
class InstalledView : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        // root holds bin for the program, config for the settings and home for the user's folders,
        // all inside the temporary folder.
        root = std::filesystem::path(dir.path().toStdString());
        program = root / "bin";
        config_file = root / "config" / "pushdesk" / "post.ini";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(config_file.parent_path());
        std::filesystem::create_directories(root / "home" / "Documents");
        // Beside the program, and never read by an installed window.
        std::filesystem::copy_file(std::string(FIXTURE_DIR) + "/posts.xls",
                                   program / pushdesk::kPostWorkbookName);
        // Settings are written before open_window, so the window starts with them.
        write_config(cp936("[配置名]\r\ntime=5\r\n"));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root / "config").string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));
        old_home = qgetenv("HOME");
        // HOME points into root, so the chooser's documents folder is root/home/Documents; the old
        // value is restored in TearDown.
        qputenv("HOME", QByteArray::fromStdString((root / "home").string()));
        // Each chooser call records its folder and filter and returns pick; an empty pick counts
        // as a cancel.
        pushdesk::set_workbook_chooser_answer([this](const QString& folder, const QString& filter) {
            asked.append(folder);
            filters.append(filter);
            return pick;
        });
    }
    void TearDown() override {
        // The window goes first, then the hook that captures this is cleared, so no later test
        // reaches a destroyed fixture; HOME is restored last.
        window.reset();
        pushdesk::set_workbook_chooser_answer({});
        qputenv("HOME", old_home);
    }
    void open_window() {
        pushdesk::AppConfig config;
        config.maker_web_address = "http://" + closed_host() + "/";
        config.version_page_host = closed_host();
        config.service_host = closed_host();
        config.program_dir = program.string();
        // Installed mode with an explicit settings_file; program_dir still points at bin, whose
        // workbook the tests expect to be ignored.
        config.mode = pushdesk::ProgramMode::installed;
        config.settings_file = config_file.string();
        config.tray_available = false;
        window = std::make_unique<pushdesk::MainWindow>(config);
        view = window->超级列表框1;
        // Records each workbook path the posts part reports as imported.
        QObject::connect(window->parts().posts, &pushdesk::PostActions::imported,
                         [this](const QString& workbook) { imported.append(workbook); });
    }
    void write_config(const std::string& content) {
        // Binary mode keeps the CRLF line ends exactly as given.
        std::ofstream(config_file, std::ios::binary) << content;
    }
    std::filesystem::path put(const std::filesystem::path& file, const char* fixture) {
        // Creates missing folders and overwrites, so a test can place a fixture anywhere under
        // root under any name.
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::copy_file(std::string(FIXTURE_DIR) + "/" + fixture, file,
                                   std::filesystem::copy_options::overwrite_existing);
        return file;
    }
    std::string remembered() const {
        return pushdesk::ini::read_value(config_file.string(), cp936("配置名"), "lastdir",
                                         "<none>");
    }
    int rows() const { return view->model()->rowCount(); }

    QTemporaryDir dir;
    std::filesystem::path root, program, config_file;
    QByteArray old_home;
    std::unique_ptr<pushdesk::MainWindow> window;
    QTableView* view = nullptr;
    QString pick;
    QStringList asked, filters, imported;
};

TEST_F(InstalledView, ImportReadsTheRememberedFolderWithoutAsking) {
    const auto books = root / "文档";
    put(books / "讯桥发帖.csv", "repeated.ods");  // a later name: the .xls comes first
    const auto workbook = put(books / "讯桥发帖.xls", "gap.xls");
    // lastdir names the folder, converted to code page 936 along with the rest of the settings.
    write_config(cp936("[配置名]\r\ntime=5\r\nlastdir=" + books.string() + "\r\n"));
    open_window();
    window->按钮_导入数据->click();
    EXPECT_EQ(rows(), 3);  // gap.xls, not the 8 rows beside the program
    // The remembered folder has a workbook, so the chooser is never asked, and imported names the
    // .xls path.
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(imported, QStringList{QString::fromStdString(workbook.string())});
}

// No workbook in the remembered folder (or none remembered): the chooser opens in the
// documents folder on the four formats; its pick is imported and its folder kept, so the
// next 导入数据 goes there by itself. A cancelled chooser changes nothing.
TEST_F(InstalledView, WithoutOneThereTheChooserAsksAndItsFolderIsKept) {
    open_window();
    // No lastdir yet, so the first click asks the chooser, whose pick is this .xlsx in a folder of
    // its own.
    pick = QString::fromStdString(put(root / "picked" / "讯桥发帖.xlsx", "lo_posts.xlsx").string());
    window->按钮_导入数据->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], QString::fromStdString((root / "home" / "Documents").string()));
    // Each pattern carries the character after it, so *.xls cannot pass by matching the start of
    // *.xlsx, and *.csv must close the list.
    for (const char* pattern : {"*.xls ", "*.xlsx ", "*.ods ", "*.csv)"}) {
        EXPECT_TRUE(filters[0].contains(QString::fromLatin1(pattern))) << pattern;
    }
    EXPECT_EQ(rows(), 3);
    // The pick's folder is stored as lastdir.
    EXPECT_EQ(remembered(), (root / "picked").string());

    // With pick cleared, any further chooser call counts as a cancel.
    pick.clear();
    put(root / "picked" / "讯桥发帖.xls", "gap.xls");
    // The remembered folder now holds a copy of gap.xls, read without a chooser call.
    window->按钮_导入数据->click();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), QStringLiteral("一"));  // gap.xls

    // With the remembered folder gone, the chooser is asked again and its empty answer cancels.
    std::filesystem::remove_all(root / "picked");
    window->按钮_导入数据->click();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(rows(), 3);  // cancelled: the list stays
    // A cancel leaves lastdir as it was.
    EXPECT_EQ(remembered(), (root / "picked").string());
    // The settings stay in the configuration folder; nothing lands beside the program.
    window->按钮_保存配置->click();
    // Saving writes the interval into config_file under the same section.
    EXPECT_EQ(pushdesk::ini::read_value(config_file.string(), cp936("配置名"), "time"), "5");
    EXPECT_FALSE(std::filesystem::exists(program / "post.ini"));
}

TEST_F(InstalledView, ADroppedWorkbookIsRememberedToo) {
    open_window();
    window->show();
    // Dropped from a folder other than any remembered one.
    const auto dropped = put(root / "下载" / "我的帖子.xlsx", "lo_posts.xlsx");
    ASSERT_TRUE(drop_file(view->viewport(), QString::fromStdString(dropped.string()), true));
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), 3);
    // lastdir is stored in code page 936, so the non-ASCII folder path is compared after cp936
    // conversion.
    EXPECT_EQ(remembered(), cp936((root / "下载").string()));
    EXPECT_EQ(imported, QStringList{QString::fromStdString(dropped.string())});
}

}  // namespace
