// The main window as a user meets it: its layout, start-up, the interval field, the tray
// icon, hiding, the footer link and the exit button.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/service_window.h"
#include "app/tray_icon.h"
#include "app_test_support.h"
#include "journal/journal.h"
#include "service/service.h"
#include "text/text_rules.h"

using namespace pushdesk;
using namespace pushdesk::test;

// Registered as the handler for http URLs, so opening a link records the URL instead of starting a
// browser.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Stands in for Qt's widget of an icon embedded in an X11 notification area, which
// reports a left click from inside the press.
class QSystemTrayIconSys : public QWidget {
    Q_OBJECT
  public:
    explicit QSystemTrayIconSys(QSystemTrayIcon* icon) : icon_(icon) {}

  protected:
    // Emits Trigger on the press, before any release, so a window that acted on activated alone
    // would come back too early.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) emit icon_->activated(QSystemTrayIcon::Trigger);
    }

  private:
    QSystemTrayIcon* icon_;
};

// Qt Test runs each private slot as a case. Cases ending in _data feed rows to the slot of the
// same name. initTestCase sets the config home once for the whole run, and init gives every case a
// new folder for post.ini.
class WindowTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir config_home_;
    std::unique_ptr<QTemporaryDir> dir_;

    // Replaces post.ini in this case's folder with the given bytes.
    void write_settings(const QByteArray& content) {
        QFile file(dir_->filePath(QStringLiteral("post.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A window whose interval is already valid, so start-up raises no notice.
    std::unique_ptr<MainWindow> quiet_window() {
        write_settings(QByteArray::fromStdString(cp936("[配置名]\r\ntime=5\r\n")));
        return std::make_unique<MainWindow>(test_config(*dir_));
    }

  private slots:
    void initTestCase() { use_private_config_home(config_home_); }
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }

    // Each row names a control by its object name and gives its parent's object name, its geometry
    // in the parent's coordinates, and the text it shows.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // The row is named after the control's object name, so a failing row points straight at
        // the control.
        auto row = [](const char* name, const char* parent, QRect rect, const char* text) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(parent) << rect
                                << QString::fromUtf8(text);
        };
        row("按钮_隐藏软件", "MainWindow", {432, 301, 60, 24}, "隐藏软件");
        row("分组框3", "MainWindow", {402, 3, 160, 160}, "软件信息");
        row("标签_最新版本", "分组框3", {70, 83, 80, 15}, "");
        row("标签_当前版本", "分组框3", {70, 54, 80, 24}, "1.0");
        // Labels spanning two rows keep their "\r\n" breaks in the text.
        row("标签6", "分组框3", {6, 61, 144, 40}, "当前版本：\r\n\r\n最新版本：");
        row("按钮_登录", "MainWindow", {123, 95, 60, 24}, "登  录");
        row("分组框1", "MainWindow", {6, 4, 186, 160}, "登  录");
        row("标签5", "分组框1", {10, 124, 168, 24}, "登 录 状 态");
        row("选择框_保存密码", "分组框1", {26, 92, 80, 24}, "保存密码");
        row("编辑框_密码", "分组框1", {58, 60, 120, 25}, "");
        row("编辑框_用户名", "分组框1", {58, 22, 120, 25}, "");
        row("标签4", "分组框1", {10, 28, 48, 56}, "用户名：\r\n\r\n\r\n密  码：");
        row("标签3", "MainWindow", {206, 96, 100, 24}, "");
        row("编辑框1", "MainWindow", {221, 66, 24, 24}, "5");
        row("标签2", "MainWindow", {205, 66, 88, 24}, "每     分钟一条");
        row("按钮_退出程序", "MainWindow", {500, 301, 60, 24}, "退出程序");
        row("按钮_开始发送", "MainWindow", {328, 127, 60, 24}, "开始发送");
        row("按钮_导入数据", "MainWindow", {328, 96, 60, 24}, "导入数据");
        row("超级列表框1", "MainWindow", {9, 167, 551, 129}, "");
        row("分组框2", "MainWindow", {194, 4, 206, 160}, "功  能");
        row("选择框_长微博", "分组框2", {70, 124, 56, 24}, "长微博");
        row("选择框_图片控制", "分组框2", {8, 124, 56, 24}, "有图片");
        row("按钮_保存配置", "分组框2", {134, 60, 60, 24}, "保存配置");
        row("编辑框2", "分组框2", {6, 27, 192, 25}, "");
    }
    // The shown text comes from whichever of the four widget kinds the control is. Check boxes are
    // QAbstractButtons too, and any other kind compares as empty. Every label must also be plain
    // text.
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        auto window = quiet_window();
        auto* control = window->findChild<QWidget*>(name);
        QVERIFY2(control != nullptr, qPrintable(name));
        QCOMPARE(control->parentWidget()->objectName(), parent);
        QCOMPARE(control->geometry(), geometry);
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(control)) shown = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) shown = button->text();
        if (auto* box = qobject_cast<QGroupBox*>(control)) shown = box->title();
        if (auto* field = qobject_cast<QLineEdit*>(control)) shown = field->text();
        QCOMPARE(shown, text);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    void window_frame_and_fixed_parts() {
        auto window = quiet_window();
        QCOMPARE(window->windowTitle(),
                 QString::fromUtf8("澜舟讯桥 推送台[POST]专用版 http://127.0.0.1:9/maker/"));
        // The window opens at a fixed place and size.
        QCOMPARE(window->pos(), QPoint(50, 50));
        QCOMPARE(window->size(), QSize(573, 352));
        QCOMPARE(
            window->编辑框3->text(),
            QString::fromUtf8("更多原创软件/免费电子下载，请访问砚田  http://127.0.0.1:9/maker/"));
        QCOMPARE(window->编辑框3->geometry(), QRect(13, 299, 411, 25));
        QCOMPARE(window->编辑框_密码->echoMode(), QLineEdit::Password);
        // Each character shows as "*", whatever mask character the style prefers.
        window->set_field_text(window->编辑框_密码, cp936("密码1"));
        // "密码1" is three characters, so it shows as three stars.
        QCOMPARE(window->编辑框_密码->displayText(), QStringLiteral("***"));
        // The list shows its four empty columns, 125 pixels each; the last one stretches to
        // the list's edge.
        QTableView* list = window->超级列表框1;
        QCOMPARE(list->model()->columnCount(), 4);
        QCOMPARE(list->model()->rowCount(), 0);
        const char* titles[] = {"微博内容1", "微博内容2", "图片地址", "发布状态"};
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(),
                     QString::fromUtf8(titles[column]));
            if (column < 3) QCOMPARE(list->columnWidth(column), 125);
        }
        // The last column stretches, so it is only required to be no narrower than the others.
        QVERIFY(list->columnWidth(3) >= 125);
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        // The program's icon is drawn from its SVG at the four sizes.
        for (int side : {16, 32, 48, 256}) {
            QVERIFY(window->program_icon().availableSizes().contains(QSize(side, side)));
            const QImage image = window->program_icon().pixmap(side).toImage();
            // The centre pixel is fully opaque, so each size is actually drawn and not blank.
            QVERIFY(image.pixelColor(side / 2, side / 2).alpha() == 255);
        }
        // Controls inside a group box's area stay clickable above it.
        QCOMPARE(window->childAt(350, 100), window->按钮_导入数据);
        QCOMPARE(window->childAt(150, 100), window->按钮_登录);
        QCOMPARE(window->childAt(230, 75), window->编辑框1);
    }

    // A start with no post.ini warns once about the interval, sets it to "1", leaves the other
    // fields empty and puts its icon in the tray.
    void start_without_settings_warns_once() {
        NoticeRecorder notices;
        MainWindow window(test_config(*dir_));
        QCOMPARE(int(notices.seen.size()), 1);
        QCOMPARE(notices.seen[0].title, QString::fromUtf8("错误"));
        QCOMPARE(notices.seen[0].text, QString::fromUtf8("请输入大于1的整数"));
        QCOMPARE(notices.seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(notices.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(notices.seen[0].owner, &window);  // the process's only top-level window
        QCOMPARE(window.编辑框1->text(), QStringLiteral("1"));
        for (QLineEdit* field : {window.编辑框_用户名, window.编辑框_密码, window.编辑框2}) {
            QCOMPARE(field->text(), QString());
        }
        QVERIFY(window.has_tray_icon());
        QCOMPARE(QString::fromStdString(window.tray_tip()),
                 QString::fromStdString(cp936("讯桥 推送台")));
    }

    // The window is on screen before the start-up asks the version host, and the
    // interval notice of a start without settings has that visible window as its owner.
    void start_shows_the_window_first() {
        PageServer pages;
        pages.serve(cp936("[版本开始]1.0[版本结束]"));
        // An event filter that records when a window whose title starts with "澜舟讯桥" first becomes
        // exposed. It returns false so every event still reaches its target.
        struct ExposeClock : QObject {
            std::chrono::steady_clock::time_point exposed{};
            bool eventFilter(QObject* watched, QEvent* event) override {
                auto* window = qobject_cast<QWindow*>(watched);
                if (event->type() == QEvent::Expose && window != nullptr &&
                    window->title().startsWith(QString::fromUtf8("澜舟讯桥")) &&
                    window->isExposed() && exposed == std::chrono::steady_clock::time_point{}) {
                    exposed = std::chrono::steady_clock::now();
                }
                return false;
            }
        } clock;
        qApp->installEventFilter(&clock);
        bool owner_shown = false;
        // Answers the notice in place of the user. It notes whether the notice's owner was visible
        // and exposed at that moment, then clicks the first button so the constructor can go on.
        set_notice_box_answer([&](QMessageBox& box) {
            QWidget* owner = box.parentWidget();
            owner_shown = owner != nullptr && owner->isVisible() && owner->windowHandle() &&
                          owner->windowHandle()->isExposed();
            box.buttons().front()->click();
        });
        AppConfig config = test_config(*dir_);
        config.version_page_host = pages.host();
        MainWindow window(config);
        // Clears the answer hook so later cases get the default behaviour.
        set_notice_box_answer({});
        qApp->removeEventFilter(&clock);
        QCOMPARE(pages.hits(), 1);
        QVERIFY(clock.exposed != std::chrono::steady_clock::time_point{});
        // The window was exposed before the page server saw its first request.
        QVERIFY(clock.exposed < pages.first_hit());
        QVERIFY(owner_shown);
        QCOMPARE(window.编辑框1->text(), QStringLiteral("1"));
    }

    void start_with_settings_fills_fields() {
        NoticeRecorder notices;
        write_settings(QByteArray::fromStdString(
            cp936("[配置名]\r\nname=张三\r\npw=secret\r\naid=42\r\ntime=5\r\n")));
        MainWindow window(test_config(*dir_));
        QCOMPARE(int(notices.seen.size()), 0);
        QCOMPARE(window.编辑框_用户名->text(), QString::fromUtf8("张三"));
        QCOMPARE(window.编辑框_密码->text(), QStringLiteral("secret"));
        QCOMPARE(window.编辑框2->text(), QStringLiteral("42"));
        QCOMPARE(window.编辑框1->text(), QStringLiteral("5"));
    }

    // Writes from code raise the changed event exactly once, even with the same text;
    // user edits raise it once per change.
    void changed_event_once_per_write() {
        auto window = quiet_window();
        QSignalSpy spy(window.get(), &MainWindow::field_edited);
        window->set_field_text(window->编辑框2, "abc");
        QCOMPARE(spy.count(), 1);
        window->set_field_text(window->编辑框2, "abc");
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<QLineEdit*>(), window->编辑框2);
        window->编辑框2->setFocus();
        // Moves the cursor to the end without selecting, so the typed keys append. Two keys give
        // two more events, bringing the count from 2 to 4.
        window->编辑框2->end(false);
        QTest::keyClicks(window->编辑框2, QStringLiteral("de"));
        QCOMPARE(spy.count(), 4);
        QCOMPARE(window->编辑框2->text(), QStringLiteral("abcde"));
        // Before the write returns, the validation has already put "1" back.
        NoticeRecorder notices;
        spy.clear();
        window->set_field_text(window->编辑框1, "0");
        QCOMPARE(window->编辑框1->text(), QStringLiteral("1"));
        QCOMPARE(int(notices.seen.size()), 1);
        QCOMPARE(spy.count(), 2);  // the write, and the validation's own write of "1"
    }

    // Each row gives the start text, how the input arrives ("code", "type", "paste", "backspace"
    // or "alt"), the input, the expected number of notices and the final text.
    void interval_validation_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("action");  // "code", "type", "paste", "backspace"
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("notices");
        QTest::addColumn<QString>("result");
        QTest::newRow("delete the last digit") << "5"
                                               << "backspace"
                                               << "" << 1 << "1";
        QTest::newRow("typed minus over all") << "5"
                                              << "type"
                                              << "-" << 1 << "1";
        QTest::newRow("zero") << "5"
                              << "code"
                              << "0" << 1 << "1";
        QTest::newRow("negative") << "5"
                                  << "code"
                                  << "-3" << 1 << "1";
        QTest::newRow("one") << "5"
                             << "code"
                             << "1" << 0 << "1";
        // Leading zeros are accepted as written, without notice or rewriting.
        QTest::newRow("leading zeros") << "5"
                                       << "code"
                                       << "007" << 0 << "007";
        // Pasted text is not filtered key by key the way typed text is. Validation keeps "12abc",
        // while "abc" brings a notice and "1".
        QTest::newRow("pasted 12 and letters") << "5"
                                               << "paste"
                                               << "12abc" << 0 << "12abc";
        QTest::newRow("pasted letters only") << "5"
                                             << "paste"
                                             << "abc" << 1 << "1";
        QTest::newRow("full-width five") << "5"
                                         << "code"
                                         << "５" << 0 << "５";
        // Typing replaces the selected "5". "a" and "b" are dropped, and only "7" lands.
        QTest::newRow("typed letters are dropped") << "5"
                                                   << "type"
                                                   << "a7b" << 0 << "7";
        QTest::newRow("typed full-width digit is dropped") << "5"
                                                           << "type"
                                                           << "８3" << 0 << "3";
        // Both keystrokes are dropped, so "5" stays and no notice is raised.
        QTest::newRow("typed with Alt or AltGr is dropped") << "5"
                                                            << "alt"
                                                            << "a" << 0 << "5";
    }
    void interval_validation() {
        QFETCH(QString, start);
        QFETCH(QString, action);
        QFETCH(QString, input);
        QFETCH(int, notices);
        QFETCH(QString, result);
        auto window = quiet_window();
        QLineEdit* field = window->编辑框1;
        // Every row starts from the "5" stored by quiet_window.
        QCOMPARE(field->text(), start);
        NoticeRecorder recorder;
        field->setFocus();
        if (action == "code") {
            // The code path writes the input as code page 936 bytes, as other code would.
            window->set_field_text(field, cp936(input.toStdString()));
        } else if (action == "backspace") {
            field->end(false);
            // Backspace removes the only digit. The empty field brings a notice and becomes "1".
            QTest::keyClick(field, Qt::Key_Backspace);
        } else if (action == "alt") {
            // Alt and Ctrl+Alt (AltGr) still type a character into a line edit.
            field->end(false);
            QTest::keyClick(field, Qt::Key_A, Qt::AltModifier);
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
        } else if (action == "paste") {
            QGuiApplication::clipboard()->setText(input);
            field->selectAll();
            // Ctrl+V pastes over the whole selection, so only the pasted text remains.
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        } else {
            field->selectAll();
            for (QChar c : input) {
                // QTest only types Latin-1; other characters arrive as their key text.
                if (c.unicode() < 0x80) {
                    QTest::keyClick(field, c.toLatin1());
                } else {
                    // Only a press is sent, carrying the character as its text and no key code.
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c);
                    QApplication::sendEvent(field, &press);
                }
            }
        }
        QCOMPARE(int(recorder.seen.size()), notices);
        QCOMPARE(field->text(), result);
    }

    void tray_icon_and_hiding() {
        auto window = quiet_window();
        window->show();
        QVERIFY(window->has_tray_icon());
        // Kept to show that hiding reuses this same icon object.
        const QSystemTrayIcon* start_icon = window->tray_icon();

        // Hiding while the start-up icon is shown keeps that one icon with the new tip.
        QTest::mouseClick(window->按钮_隐藏软件, Qt::LeftButton);
        QVERIFY(!window->isVisible());
        QCOMPARE(window->tray_icon(), start_icon);
        QCOMPARE(QString::fromStdString(window->tray_tip()),
                 QString::fromStdString(cp936("澜舟讯桥 推送台")));

        // Right clicks, double clicks and middle clicks change nothing.
        for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick,
                            QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
            window->tray_activated(reason);
            QVERIFY(!window->isVisible());
            QVERIFY(window->has_tray_icon());
        }
        // Event codes 2 and 3 leave the window hidden as well.
        window->tray_event(2);
        window->tray_event(3);
        QVERIFY(!window->isVisible());

        // A left click brings the window back and removes the icon.
        window->tray_activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
        QVERIFY(!window->has_tray_icon());
        window->tray_event(1);  // no icon any more: nothing else happens
        QVERIFY(window->isVisible());
        QVERIFY(!window->has_tray_icon());

        // Only the hide button brings the icon back.
        QTest::mouseClick(window->按钮_隐藏软件, Qt::LeftButton);
        QVERIFY(window->has_tray_icon());
        QVERIFY(!window->isVisible());
    }

    // The window comes back when the left button is released over the icon, not on the
    // press that the X11 notification area reports as the click.
    void tray_click_acts_on_the_release() {
        auto window = quiet_window();
        window->show();
        QTest::mouseClick(window->按钮_隐藏软件, Qt::LeftButton);
        QVERIFY(!window->isVisible());
        QSystemTrayIconSys embedded(const_cast<QSystemTrayIcon*>(window->tray_icon()));
        embedded.resize(22, 22);
        embedded.show();
        // The press emits Trigger, yet the window stays hidden and the icon stays.
        QTest::mousePress(&embedded, Qt::LeftButton, Qt::NoModifier, QPoint(11, 11));
        QVERIFY(!window->isVisible());
        QVERIFY(window->has_tray_icon());
        QTest::mouseRelease(&embedded, Qt::LeftButton, Qt::NoModifier, QPoint(11, 11));
        QVERIFY(window->isVisible());
        QVERIFY(!window->has_tray_icon());
        // A right click over the icon still changes nothing.
        QTest::mouseClick(window->按钮_隐藏软件, Qt::LeftButton);
        QTest::mouseClick(&embedded, Qt::RightButton, Qt::NoModifier, QPoint(11, 11));
        QVERIFY(!window->isVisible());
    }

    // A Trigger while the start-up icon is still there shows the window and removes that icon.
    void left_click_right_after_start_removes_icon() {
        auto window = quiet_window();
        window->show();
        window->tray_activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
        QVERIFY(!window->has_tray_icon());
    }

    // Without a notification area, the hide button minimises the window instead of hiding it, so
    // it stays visible.
    void hide_without_notification_area_minimizes() {
        write_settings(QByteArray::fromStdString(cp936("[配置名]\r\ntime=5\r\n")));
        AppConfig config = test_config(*dir_);
        config.tray_available = false;
        MainWindow window(config);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.按钮_隐藏软件, Qt::LeftButton);
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
    }

    void exit_button_closes_after_the_click() {
        auto window = quiet_window();
        window->show();
        QSignalSpy closed(window.get(), &MainWindow::closed);
        QTest::mouseClick(window->按钮_退出程序, Qt::LeftButton);
        QCOMPARE(closed.count(), 0);  // posted, not inside the click
        // Polls the event loop until the posted close has run.
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->has_tray_icon());
    }

    void closing_the_window_removes_the_icon() {
        auto window = quiet_window();
        window->show();
        QTest::mouseClick(window->按钮_隐藏软件, Qt::LeftButton);
        QVERIFY(window->has_tray_icon());
        QSignalSpy closed(window.get(), &MainWindow::closed);
        // A direct close emits closed at once and removes the hidden window's icon.
        window->close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!window->has_tray_icon());
    }

    void footer_press_opens_maker_address() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        auto window = quiet_window();
        window->show();
        // Only a left press on the footer opens the address, and it does so once.
        QTest::mousePress(window->编辑框3, Qt::RightButton);
        QCOMPARE(catcher.opened.size(), 0);
        QTest::mousePress(window->编辑框3, Qt::LeftButton);
        QCOMPARE(catcher.opened.size(), 1);
        QCOMPARE(catcher.opened[0], QUrl(QStringLiteral("http://127.0.0.1:9/maker/")));
        // Restores the default http handler for later cases.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // Each version stands on the line of its caption, the notice keeps clear of the
    // caption above it, and the list's last column reaches its right edge; the controls
    // stay where the layout puts them (the layout test above).
    void versions_stand_on_their_captions_and_the_list_fills_its_width() {
        auto window = quiet_window();
        // set_label_text is static and takes code page 936 text.
        MainWindow::set_label_text(window->标签_最新版本, "1.1");
        MainWindow::set_label_text(window->标签_版本信息, cp936("有新版本，请及时更新。欢迎"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Coordinates from here on are in the group box's own space.
        const QImage box = window->分组框3->grab().toImage();
        // The rows with ink of a text: the first and the last, in the group box.
        const auto ink_rows = [&box](QRect area) {
            int first = -1, last = -1;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    if (qGray(box.pixel(x, y)) < 128) {
                        if (first < 0) first = y;
                        last = y;
                        break;
                    }
                }
            }
            return std::pair{first, last};
        };
        // Both areas span rows 54 to 100. Shortening by 24 keeps rows 54 to 76 for the
        // current-version line, and starting 24 lower keeps rows 78 to 100 for the newest-version
        // line.
        const QRect captions(6, 54, 60, 47), values(70, 54, 80, 47);
        const auto [current_caption_top, current_caption_bottom] =
            ink_rows(captions.adjusted(0, 0, 0, -24));
        const auto [current_top, current_bottom] = ink_rows(values.adjusted(0, 0, 0, -24));
        const auto [newest_caption_top, newest_caption_bottom] =
            ink_rows(captions.adjusted(0, 24, 0, 0));
        const auto [newest_top, newest_bottom] = ink_rows(values.adjusted(0, 24, 0, 0));
        // The notice area covers rows 101 to 155 under the captions.
        const auto [notice_top, notice_bottom] = ink_rows({5, 101, 148, 55});
        QVERIFY(current_top >= 0 && newest_top >= 0 && notice_top >= 0);
        // Glyphs differ in height; they share the line they stand on.
        QVERIFY2(std::abs(current_bottom - current_caption_bottom) <= 1,
                 qPrintable(QStringLiteral("1.0 ends on row %1, its caption on row %2")
                                .arg(current_bottom)
                                .arg(current_caption_bottom)));
        QVERIFY2(std::abs(newest_bottom - newest_caption_bottom) <= 1,
                 qPrintable(QStringLiteral("1.1 ends on row %1, its caption on row %2")
                                .arg(newest_bottom)
                                .arg(newest_caption_bottom)));
        // The notice needs at least four empty rows between it and the caption above.
        QVERIFY2(notice_top - newest_caption_bottom >= 4,
                 qPrintable(QStringLiteral("the notice starts on row %1, the caption ends on %2")
                                .arg(notice_top)
                                .arg(newest_caption_bottom)));

        // The last section's right end meets the viewport's right edge exactly, so the stretch
        // leaves no gap.
        QHeaderView* header = window->超级列表框1->horizontalHeader();
        const int last = header->count() - 1;
        QCOMPARE(header->sectionViewportPosition(last) + header->sectionSize(last),
                 window->超级列表框1->viewport()->width());
    }

    // Every caption a run can put in the countdown label is seen whole: the label is
    // 100 pixels wide and does not wrap.
    void countdown_captions_fit_their_label() {
        auto window = quiet_window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QLabel* label = window->标签3;
        const QFontMetrics metrics(label->font());
        // Each caption is set, measured with the label's font and compared with the width inside
        // the label's margins.
        for (const std::string& caption : {cp936("倒计时还剩599秒"), paused_caption(),
                                           quiet_caption("23:59"), retry_caption(3599)}) {
            MainWindow::set_label_text(label, caption);
            const int wide = metrics.horizontalAdvance(label->text());
            QVERIFY2(wide <= label->contentsRect().width(),
                     qPrintable(label->text() + QStringLiteral(" is %1 pixels wide in %2")
                                                    .arg(wide)
                                                    .arg(label->contentsRect().width())));
        }
    }

    // What a screen reader is told: every control has a name, an edit field the text of
    // its label, the changing labels their current text; Tab goes through the work in order.
    void accessible_names_and_tab_order() {
        auto window = quiet_window();
        const auto name_of = [](QWidget* control) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            return face ? face->text(QAccessible::Name) : QString();
        };
        const std::pair<QWidget*, const char*> fields[] = {
            {window->编辑框_用户名, "用户名"}, {window->编辑框_密码, "密码"},
            {window->编辑框2, "aid"},          {window->编辑框1, "每…分钟一条"},
            {window->超级列表框1, "发帖列表"}, {window->按钮_开始发送, "开始发送"}};
        for (const auto& [control, expected] : fields) {
            QCOMPARE(name_of(control), QString::fromUtf8(expected));
        }
        // Every named child other than Qt's own "qt_" widgets and labels must have a name that is
        // not blank.
        for (QWidget* control : window->findChildren<QWidget*>()) {
            const QString id = control->objectName();
            if (id.isEmpty() || id.startsWith(QLatin1String("qt_")) ||
                qobject_cast<QLabel*>(control)) {
                continue;
            }
            QVERIFY2(!name_of(control).trimmed().isEmpty(), qPrintable(control->objectName()));
        }
        // The status label's name follows its text, and its description stays fixed.
        MainWindow::set_label_text(window->标签5, cp936("恭喜你登录成功"));
        QCOMPARE(name_of(window->标签5), QString::fromUtf8("恭喜你登录成功"));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(window->标签5)->text(QAccessible::Description),
            QString::fromUtf8("登录状态"));
        MainWindow::set_label_text(window->标签3, cp936("倒计时还剩59秒"));
        QCOMPARE(name_of(window->标签3), QString::fromUtf8("倒计时还剩59秒"));

        // Walks the focus chain from the user name field back round to it, keeping only enabled
        // widgets that take Tab focus. The two kind boxes have NoFocus, so they never appear.
        QStringList order;
        QWidget* at = window->编辑框_用户名;
        do {
            if (at->focusPolicy() & Qt::TabFocus && at->isEnabled()) order << at->objectName();
            at = at->nextInFocusChain();
        } while (at != window->编辑框_用户名);
        const QStringList expected{
            "编辑框_用户名", "编辑框_密码",   "选择框_保存密码", "按钮_登录",     "编辑框2",
            "编辑框1",       "按钮_保存配置", "按钮_导入数据",   "按钮_开始发送", "超级列表框1",
            "编辑框3",       "按钮_隐藏软件", "按钮_退出程序"};
        QCOMPARE(order, expected);
    }

    // 有图片 and 长微博 show what the run found: the user's clicks and keys leave them as the
    // run set them, and assistive technology is offered nothing to press.
    void kind_boxes_show_the_kind_and_take_no_input() {
        auto window = quiet_window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Sets the kind boxes the way a run does, through the service window.
        MainServiceWindow view(*window);
        for (const bool ticked : {false, true}) {
            view.set_picture_box(ticked);
            view.set_long_box(ticked);
            for (QCheckBox* box : {window->选择框_图片控制, window->选择框_长微博}) {
                QCOMPARE(box->isChecked(), ticked);
                // A click where the box is drawn, as the desktop delivers it.
                QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  box->mapTo(window.get(), QPoint(8, box->height() / 2)));
                QCOMPARE(box->focusPolicy(), Qt::NoFocus);
                QTest::keyClick(box, Qt::Key_Space);  // not even sent to it directly
                QCOMPARE(box->isChecked(), ticked);
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
                QVERIFY(face != nullptr);
                QCOMPARE(face->role(), QAccessible::CheckBox);
                QCOMPARE(face->state().checked, ticked);
                QVERIFY(face->state().readOnly);
                QAccessibleActionInterface* actions = face->actionInterface();
                // Either no action interface at all or one with no actions.
                QVERIFY(actions == nullptr || actions->actionNames().isEmpty());
            }
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(window.get())->role(), QAccessible::Window);
    }

    // Out of sight, a run says how it goes by tray messages: each failed row with its first
    // words, then the counts. In sight, or without a notification area, it says nothing.
    void run_notices_only_when_out_of_sight_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("told");
        // Each row gives the window's state, whether a notification area exists, and whether tray
        // messages are expected.
        QTest::newRow("shown") << "shown" << true << false;
        QTest::newRow("hidden to the tray") << "hidden" << true << true;
        QTest::newRow("minimised") << "minimised" << true << true;
        QTest::newRow("no notification area") << "hidden" << false << false;
    }
    // The tray messages of one run of `rows` (微博内容1 and, when any is given, 发送时间)
    // against a host that refuses connections, in the given state of the window.
    QStringList told_during_run(const QString& state, bool tray,
                                const std::vector<std::pair<std::string, std::string>>& rows) {
        // time=1 is a valid interval, so the start shows no notice.
        write_settings(QByteArray::fromStdString(cp936("[配置名]\r\ntime=1\r\n")));
        AppConfig config = test_config(*dir_);
        config.tray_available = tray;
        MainWindow w(config);
        w.show();
        // Returns a marker instead of messages, so the comparison shows why the run was not looked
        // at.
        if (!QTest::qWaitForWindowExposed(&w)) return {QStringLiteral("not exposed")};
        w.parts().service->waiter().set_step_override(1);
        QStringList seen;
        // Each tray message is recorded as "title|text".
        connect(w.parts().tray, &TrayIcon::notified, this,
                [&](const QString& title, const QString& text) { seen << title + "|" + text; });
        PostList& list = w.post_list;
        const bool timed = std::any_of(rows.begin(), rows.end(),
                                       [](const auto& row) { return !row.second.empty(); });
        // The time column is added only when some row has a time. It becomes column 4, after the
        // four fixed columns.
        if (timed) list.add_column(cp936("发送时间"), 125);
        for (const auto& [text, time] : rows) {
            const int row = list.add_row();
            list.set_cell(row, 0, cp936(text));
            if (timed) list.set_cell(row, 4, cp936(time));
        }
        // Sets the run's bounds by hand, so it starts at the first row and covers them all.
        list.row_count = list.rows();
        list.next_row = 0;
        if (state == "hidden") w.hide_to_tray();
        if (state == "minimised") w.showMinimized();
        w.按钮_开始发送->click();
        // The click returns after the run ends. An empty status cell (column 3) on the last row
        // means the run never reached it.
        if (list.get_cell(list.rows() - 1, 3).empty()) return {QStringLiteral("not marked")};
        return seen;
    }

    void run_notices_only_when_out_of_sight() {
        QFETCH(QString, window);
        QFETCH(bool, tray);
        QFETCH(bool, told);
        // The service host refuses connections: both rows fail.
        const QStringList seen = told_during_run(
            window, tray,
            {{"第一条 微博", ""}, {"一二三四五六七八九十一二三四五六七八九十多出来的字", ""}});
        const QStringList expected{
            QString::fromUtf8("发布失败|第1行：第一条 微博"),
            QString::fromUtf8("发布失败|第2行：一二三四五六七八九十一二三四五六七八九十…"),
            QString::fromUtf8("发送结束|已发布 0 条，失败 2 条")};
        QCOMPARE(seen, told ? expected : QStringList{});
    }

    // A timed sheet's rows passed over are told like failed ones, and counted apart at the end.
    void run_notices_tell_rows_passed_over() {
        const QStringList seen = told_during_run(
            "hidden", true, {{"早就该发", "2020-01-01 08:00"}, {"没有时间", "明天"}, {"一条", ""}});
        const QStringList expected{
            QString::fromUtf8("已错过|第1行：早就该发"),
            QString::fromUtf8("时间无效|第2行：没有时间"),
            QString::fromUtf8("发布失败|第3行：一条"),
            QString::fromUtf8("发送结束|已发布 0 条，失败 1 条，未发送 2 条")};
        QCOMPARE(seen.join(u'\n'), expected.join(u'\n'));
    }

    // 开始发送 first asks whether to skip rows the journal shows accepted, or begun and never
    // ended, for this account on this host; skipped rows keep their mark and are passed over.
    void duplicate_guard_at_start_data() {
        QTest::addColumn<QString>("account");  // whose records the journal holds
        QTest::addColumn<bool>("same_host");
        QTest::addColumn<int>("answer");   // pressed in the box
        QTest::addColumn<QString>("box");  // its counts line, "" for no box
        QTest::addColumn<QStringList>("marks");
        const QString failed = QString::fromUtf8("发布失败");
        const QString kept = QString::fromUtf8("旧标记");
        const QString counts = QString::fromUtf8("1 条已发布，1 条结果不明");
        // Yes, the default, skips. Row 0 (accepted) keeps 旧标记, row 2 (begun, never ended) stays
        // unmarked, and rows 1 and 3 are sent and fail.
        QTest::newRow("skipped, the default") << "guard" << true << int(QMessageBox::NoButton)
                                              << counts << QStringList{kept, failed, "", failed};
        // Answering No sends every row, so all four fail, and row 0 loses its old mark.
        QTest::newRow("sent again") << "guard" << true << int(QMessageBox::No) << counts
                                    << QStringList{failed, failed, failed, failed};
        // Records of another account or another host do not count, so no box appears and every row
        // is sent.
        QTest::newRow("another account") << "other" << true << int(QMessageBox::NoButton) << ""
                                         << QStringList{failed, failed, failed, failed};
        QTest::newRow("another host") << "guard" << false << int(QMessageBox::NoButton) << ""
                                      << QStringList{failed, failed, failed, failed};
    }
    void duplicate_guard_at_start() {
        QFETCH(QString, account);
        QFETCH(bool, same_host);
        QFETCH(int, answer);
        QFETCH(QString, box);
        QFETCH(QStringList, marks);
        write_settings(QByteArray::fromStdString(cp936("[配置名]\r\ntime=1\r\n")));
        const AppConfig config = test_config(*dir_);
        // Each text ends with this case's folder path, so records written by other rows of this
        // test do not match.
        const std::string cells[4] = {cp936("重复甲 ") + dir_->path().toStdString(),
                                      cp936("新的乙 ") + dir_->path().toStdString(),
                                      cp936("不明丙 ") + dir_->path().toStdString(),
                                      cp936("新的丁 ") + dir_->path().toStdString()};
        {
            // The journal is written inside its own block, so it is closed before the window reads
            // it.
            const auto path = journal::default_path();
            QVERIFY(path);
            auto journal = journal::Journal::open(path.path(), nullptr);
            QVERIFY(journal != nullptr);
            const auto attempt = [&](const std::string& text) {
                journal::Attempt a;
                a.started_ms = journal::now_ms();
                a.account = account.toStdString();
                a.host = same_host ? config.service_host : "127.0.0.1:1";
                a.kind = "text";
                a.text1 = text;
                a.origin = "window";
                return *journal->begin(a);
            };
            journal->finish(attempt(cells[0]), journal::Outcome::accepted, 200, "",
                            journal::now_ms());
            journal->finish(attempt(cells[1]), journal::Outcome::failed, 500, "",
                            journal::now_ms());
            attempt(cells[2]);  // never ended
        }
        MainWindow w(config);
        w.parts().service->waiter().set_step_override(1);
        // "guard" is the account the journal records carry in the rows that expect the box.
        w.set_field_text(w.编辑框_用户名, "guard");
        PostList& list = w.post_list;
        for (const std::string& text : cells) list.set_cell(list.add_row(), 0, text);
        // Row 0 starts with an old mark, to show whether a skipped row keeps it.
        list.set_cell(0, 3, cp936("旧标记"));
        list.row_count = list.rows();
        list.next_row = 0;

        NoticeRecorder notices(static_cast<QMessageBox::StandardButton>(answer));
        w.按钮_开始发送->click();  // the service host refuses: every row sent fails
        if (box.isEmpty()) {
            QCOMPARE(notices.seen.size(), std::size_t{0});
        } else {
            QCOMPARE(notices.seen.size(), std::size_t{1});
            QVERIFY2(notices.seen[0].text.startsWith(box), qPrintable(notices.seen[0].text));
            QCOMPARE(notices.seen[0].default_button, QMessageBox::Yes);
        }
        QStringList seen_marks;
        for (int row = 0; row < 4; ++row) seen_marks << from_cp936(list.get_cell(row, 3));
        QCOMPARE(seen_marks, marks);
        // Every row is passed, sent or skipped, so the run ends at row 4.
        QCOMPARE(list.next_row, 4);
    }

    // A journal that cannot be read might hide rows already out: 开始发送 asks first, and
    // stops unless told to send.
    void unreadable_journal_is_asked_about_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("sent");
        QTest::newRow("stopped, the default") << int(QMessageBox::NoButton) << false;
        QTest::newRow("sent all the same") << int(QMessageBox::No) << true;
    }
    void unreadable_journal_is_asked_about() {
        QFETCH(int, answer);
        QFETCH(bool, sent);
        write_settings(QByteArray::fromStdString(cp936("[配置名]\r\ntime=1\r\n")));
        const auto path = journal::default_path();
        QVERIFY(path);
        std::filesystem::create_directories(path.path().parent_path());
        // 4096 bytes of "x" that the journal cannot read.
        std::ofstream(path.path()) << std::string(4096, 'x');  // not a journal
        // The data folder outlives the case: the next one finds no journal.
        struct Remove {
            std::filesystem::path file;
            ~Remove() { std::filesystem::remove(file); }
        } remove{path.path()};
        MainWindow w(test_config(*dir_));
        w.parts().service->waiter().set_step_override(1);
        PostList& list = w.post_list;
        list.set_cell(list.add_row(), 0, cp936("第一条"));
        list.set_cell(0, 3, cp936("旧标记"));
        list.row_count = list.rows();
        list.next_row = 0;
        NoticeRecorder notices(static_cast<QMessageBox::StandardButton>(answer));
        w.按钮_开始发送->click();  // the service host refuses: a row sent fails
        QCOMPARE(notices.seen.size(), std::size_t{1});
        QVERIFY2(notices.seen[0].text.startsWith(QString::fromUtf8("发送记录无法读取")),
                 qPrintable(notices.seen[0].text));
        QCOMPARE(notices.seen[0].default_button, QMessageBox::Yes);
        QCOMPARE(from_cp936(list.get_cell(0, 3)),
                 sent ? QString::fromUtf8("发布失败") : QString::fromUtf8("旧标记"));
        // Neither answer rewrites or shortens the unreadable journal.
        QCOMPARE(std::string(4096, 'x'), [&] {
            std::ifstream in(path.path());
            return std::string(std::istreambuf_iterator<char>(in), {});
        }());
    }

    // The keyboard moves the list's selection and brings it into view; the sending run's
    // select_row moves it without scrolling.
    void list_keys_move_the_selection_into_view() {
        auto window = quiet_window();
        PostList& list = window->post_list;
        // Forty rows are enough for the list to scroll.
        for (int r = 0; r < 40; ++r) list.set_cell(list.add_row(), 0, "row " + std::to_string(r));
        list.select_row(0);
        QTableView* view = window->超级列表框1;
        QCOMPARE(view->model()->rowCount(), 40);
        view->setFocus();
        const auto selected = [view] {
            const QModelIndexList rows = view->selectionModel()->selectedRows();
            return rows.size() == 1 ? rows.front().row() : -1;
        };
        const auto in_sight = [view](int row) {
            const QRect cell = view->visualRect(view->model()->index(row, 0));
            return view->viewport()->rect().contains(cell.center());
        };
        // Each key with the row it must reach: a number, or "+" / "-" for a move down / up.
        const std::pair<Qt::Key, const char*> steps[] = {
            {Qt::Key_End, "39"}, {Qt::Key_Home, "0"}, {Qt::Key_PageDown, "+"}, {Qt::Key_Down, "+"},
            {Qt::Key_Up, "-"},   {Qt::Key_End, "39"}, {Qt::Key_PageUp, "-"}};
        int before = selected();
        for (const auto& [key, expected] : steps) {
            QTest::keyClick(view, key);
            const int row = selected();
            const QString where = QStringLiteral("key %1 at row %2").arg(key).arg(row);
            if (std::string(expected) == "+") {
                QVERIFY2(row > before, qPrintable(where));
            } else if (std::string(expected) == "-") {
                QVERIFY2(row >= 0 && row < before, qPrintable(where));
            } else {
                QVERIFY2(row == std::stoi(expected), qPrintable(where));
            }
            QCOMPARE(view->selectionModel()->currentIndex().row(), row);
            QVERIFY2(in_sight(row), qPrintable(where));
            before = row;
        }
        const int scrolled = view->verticalScrollBar()->value();
        // After End and PageUp the view has scrolled away from the top.
        QVERIFY(scrolled > 0);
        // select_row(2) moves the selection without scrolling, so row 2 stays out of sight.
        list.select_row(2);
        QCOMPARE(selected(), 2);
        QCOMPARE(view->verticalScrollBar()->value(), scrolled);
        QVERIFY(!in_sight(2));
    }

    void save_button_and_interval_stay_enabled() {
        auto window = quiet_window();
        QVERIFY(window->按钮_保存配置->isEnabled());
        QVERIFY(window->编辑框1->isEnabled());
    }
};

QTEST_MAIN(WindowTest)
#include "test_app_window.moc"
