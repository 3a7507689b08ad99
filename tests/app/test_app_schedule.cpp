// The run's timing in the window: what 开始发送 reads from post.ini, 暂停发送 and 继续发送
// in the tray icon's and the list's menu, and the 发送设置 dialog.
#include <sys/stat.h>

#include <QAccessible>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/run_menu.h"
#include "app/schedule_dialog.h"
#include "app/service_window.h"
#include "app_test_support.h"
#include "service/service.h"
#include "text/text_rules.h"

using namespace pushdesk;
using namespace pushdesk::test;

namespace {

// Turns a UTF-8 literal into the code page 936 bytes that post.ini holds and the window's own text
// uses.
QByteArray gbk(const char* utf8) {
    return QByteArray::fromStdString(cp936(utf8));
}

// Turns the window's code page 936 text back into a QString, so captions compare against UTF-8
// literals.
QString shown(const std::string& cp936_text) {
    return from_cp936(cp936_text);
}

// Calls `look` on every turn of whatever event loop runs, the run's nested waits included.
class Ticker {
  public:
    // A zero-interval timer fires on each pass of any running loop. That includes the loops spun
    // while 开始发送's click has not yet returned, so slots can act in the middle of a run.
    explicit Ticker(std::function<void()> look) {
        QObject::connect(&timer_, &QTimer::timeout, std::move(look));
        timer_.start(0);
    }

  private:
    // Owned by value: when the Ticker leaves the slot's scope, the timer and its callback go with
    // it.
    QTimer timer_;
};

}  // namespace

// Each slot writes its own post.ini into a fresh directory, builds a MainWindow on it and drives
// the run through 开始发送, the run menu or the dialog. Tickers watch the caption in 标签3 while the
// click's run is going.
class ScheduleTest : public QObject {
    Q_OBJECT

  private:
    // config_home_ lasts for all slots; dir_ is renewed by init, so no slot reads another's
    // post.ini.
    QTemporaryDir config_home_;
    std::unique_ptr<QTemporaryDir> dir_;

    QString ini_path() const { return dir_->filePath(QStringLiteral("post.ini")); }
    void write_settings(const QByteArray& content) {
        QFile file(ini_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray read_settings() const {
        QFile file(ini_path());
        // A missing or unreadable file reads as an empty array.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }
    // A window with a valid interval (no notice at start) and `timing` lines in its section.
    std::unique_ptr<MainWindow> window_with(const QByteArray& timing) {
        // time=1 keeps the interval valid, so starting shows no notice. The section name is
        // written in code page 936, as the program reads it.
        write_settings(gbk("[配置名]\r\ntime=1\r\n") + timing);
        auto window = std::make_unique<MainWindow>(test_config(*dir_));
        window->parts().service->waiter().set_step_override(1);
        return window;
    }
    // Rows read 第1条, 第2条 and so on. row_count and next_row are reset afterwards, so a run starts
    // at the first row and covers them all.
    static void add_rows(MainWindow& window, int rows) {
        PostList& list = window.post_list;
        for (int r = 0; r < rows; ++r) {
            list.set_cell(list.add_row(), 0, cp936("第") + std::to_string(r + 1) + cp936("条"));
        }
        list.row_count = list.rows();
        list.next_row = 0;
    }
    // Folds both enabled flags into one string, for example "pause on, resume off", so one
    // QCOMPARE checks the pair.
    static QString menu_state(const RunMenu& menu) {
        return QStringLiteral("pause %1, resume %2")
            .arg(menu.pause_action()->isEnabled() ? "on" : "off",
                 menu.resume_action()->isEnabled() ? "on" : "off");
    }
    // Opens the dialog through the menu's action, as a user would, and returns the dialog that
    // action made, if any.
    static ScheduleDialog* open_dialog(MainWindow& window) {
        window.parts().run_menu->settings_action()->trigger();
        return window.parts().run_menu->settings_dialog();
    }

  private slots:
    void initTestCase() { use_private_config_home(config_home_); }
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }

    // 开始发送 reads grace, jitter and quiet from post.ini each time; what is missing or
    // malformed takes its default.
    void start_reads_the_timing_from_post_ini_data() {
        // quiet is "start-end" in minutes after midnight; for example, 22:00-07:00 gives 1320-420.
        QTest::addColumn<QByteArray>("timing");
        QTest::addColumn<int>("grace");
        QTest::addColumn<int>("jitter");
        QTest::addColumn<QString>("quiet");  // "start-end" in minutes, "" for none
        QTest::newRow("all set") << QByteArray("grace=30\r\njitter=20\r\nquiet=22:00-07:00\r\n")
                                 << 30 << 20 << "1320-420";
        // Spaces around a value are allowed. Jitter 50 is kept, while 51 in the malformed row
        // falls back to 0, and 23:30 is 1410.
        QTest::newRow("blanks and extremes")
            << QByteArray("grace= 0 \r\njitter=50\r\nquiet=23:30-23:45\r\n") << 0 << 50
            << "1410-1425";
        QTest::newRow("none set") << QByteArray() << 15 << 0 << "";
        QTest::newRow("malformed")
            << QByteArray("grace=abc\r\njitter=51\r\nquiet=25:00-07:00\r\n") << 15 << 0 << "";
        // 1441 minutes is more than a day, jitter may not be negative, and quiet needs hours and
        // minutes; each falls back to 15, 0 or none.
        QTest::newRow("beyond a day")
            << QByteArray("grace=1441\r\njitter=-5\r\nquiet=7-9\r\n") << 15 << 0 << "";
    }
    void start_reads_the_timing_from_post_ini() {
        QFETCH(QByteArray, timing);
        QFETCH(int, grace);
        QFETCH(int, jitter);
        QFETCH(QString, quiet);
        auto window = window_with(timing);
        ServiceActions& actions = *window->parts().service;
        // With no rows, the click returns as soon as the timing has been read.
        window->按钮_开始发送->click();  // an empty list: the run ends at once
        const plan::Settings& got = actions.context().timing.settings;
        QCOMPARE(got.grace.count(), grace);
        QCOMPARE(got.jitter_percent, jitter);
        QCOMPARE(got.quiet ? QStringLiteral("%1-%2").arg(got.quiet->start).arg(got.quiet->end)
                           : QString(),
                 quiet);
        // A start leaves the shared pause flag in place and cleared.
        QVERIFY(actions.context().paused != nullptr);
        QVERIFY(!actions.context().paused->load());

        // The next start reads the file again.
        write_settings(gbk("[配置名]\r\ntime=1\r\ngrace=2\r\n"));
        window->按钮_开始发送->click();
        QCOMPARE(actions.context().timing.settings.grace.count(), 2);
        QCOMPARE(actions.context().timing.settings.jitter_percent, 0);
        QVERIFY(!actions.context().timing.settings.quiet);
    }

    // Quiet hours from post.ini hold the run's first post, and the caption says until when.
    void quiet_hours_hold_the_run_with_their_caption() {
        // The quiet span runs from a minute ago to two minutes ahead, so now lies inside it.
        const QTime now = QTime::currentTime();
        const QString from = now.addSecs(-60).toString(QStringLiteral("HH:mm"));
        const QString until = now.addSecs(120).toString(QStringLiteral("HH:mm"));
        auto window = window_with("quiet=" + (from + "-" + until).toLatin1() + "\r\n");
        add_rows(*window, 2);
        QString first_caption;
        // Takes the first non-empty caption, then closes the window, which ends the held run
        // before any row is sent.
        Ticker ticker([&] {
            const QString caption = shown(MainWindow::label_text(window->标签3));
            if (caption.isEmpty() || !first_caption.isEmpty()) return;
            first_caption = caption;
            window->close();
        });
        window->按钮_开始发送->click();
        QCOMPARE(first_caption, shown(quiet_caption(until.toStdString())));
        QCOMPARE(window->post_list.get_cell(0, 3), "");
    }

    // 暂停发送 is offered while a run goes and 继续发送 while it is held; a held run sends
    // nothing, and on resuming it counts a fresh interval for the next row.
    void pause_and_resume_follow_the_run() {
        // Phase 0 pauses at the 30-second mark. Phase 1 lets 200 loop turns pass while held, then
        // resumes. Phase 2 collects each new caption from then on.
        auto window = window_with({});
        add_rows(*window, 3);
        PostList& list = window->post_list;
        const RunMenu& menu = *window->parts().run_menu;
        QCOMPARE(menu_state(menu), "pause off, resume off");
        QVERIFY(menu.settings_action()->isEnabled());

        QStringList states;
        QStringList after_resume;
        std::string held_mark = "<not held>";
        int phase = 0;
        int held_turns = 0;
        Ticker ticker([&] {
            const QString caption = shown(MainWindow::label_text(window->标签3));
            if (phase == 0 && caption == QString::fromUtf8("倒计时还剩30秒")) {
                states << menu_state(menu);
                menu.pause_action()->trigger();
                states << menu_state(menu);
                phase = 1;
            } else if (phase == 1 && caption == QString::fromUtf8("已暂停发送") &&
                       ++held_turns == 200) {
                held_mark = list.get_cell(1, 3);
                states << menu_state(menu);
                menu.resume_action()->trigger();
                states << menu_state(menu);
                phase = 2;
            } else if (phase == 2 && (after_resume.isEmpty() || after_resume.back() != caption)) {
                after_resume << caption;  // from the held caption on
            }
        });
        // The click returns only when all three rows are done, so every check below sees the
        // finished run.
        window->按钮_开始发送->click();  // the service host refuses: every row fails

        // The four states are: before pausing, just after pausing, while held, and just after
        // resuming.
        QCOMPARE(states, (QStringList{"pause on, resume off", "pause off, resume on",
                                      "pause off, resume on", "pause on, resume off"}));
        QCOMPARE(held_mark, "");
        QVERIFY(after_resume.size() >= 2);
        QCOMPARE(after_resume[0], QString::fromUtf8("已暂停发送"));
        // After resuming, the countdown starts a new interval at 59 seconds instead of going on
        // from 30.
        QCOMPARE(after_resume[1], QString::fromUtf8("倒计时还剩59秒"));
        for (int row = 0; row < 3; ++row) QCOMPARE(list.get_cell(row, 3), cp936("发布失败"));
        QCOMPARE(menu_state(menu), "pause off, resume off");
        QVERIFY(!window->parts().service->paused());
    }

    // The one menu is the tray icon's, each time the icon is shown, and the list's context
    // menu; the icon's clicks keep their meaning.
    void the_menu_on_the_tray_icon_and_the_list() {
        auto window = window_with({});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QMenu* menu = window->parts().run_menu->menu();
        QStringList items;
        for (QAction* action : menu->actions()) items << action->text();
        // The empty entry is the separator between the run actions and 发送设置.
        QCOMPARE(items, (QStringList{QString::fromUtf8("暂停发送"), QString::fromUtf8("继续发送"),
                                     "", QString::fromUtf8("发送设置")}));

        // Each hide creates a tray icon carrying the same menu. A Context activation leaves the
        // window hidden, while a Trigger shows it and takes the icon away.
        window->hide_to_tray();
        QVERIFY(window->has_tray_icon());
        QCOMPARE(window->tray_icon()->contextMenu(), menu);
        window->tray_activated(QSystemTrayIcon::Context);
        QVERIFY(!window->isVisible());
        window->tray_activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
        QVERIFY(!window->has_tray_icon());
        window->hide_to_tray();
        QCOMPARE(window->tray_icon()->contextMenu(), menu);
        window->tray_event(1);

        QTableView* list = window->超级列表框1;
        const QPoint at(20, 10);
        // A right click in the list's viewport opens the same menu. QTRY_VERIFY waits, since the
        // menu may appear only after events are processed.
        QContextMenuEvent right_click(QContextMenuEvent::Mouse, at,
                                      list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &right_click);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    }

    // The dialog shows what post.ini holds; what it cannot read shows as the default.
    void dialog_shows_post_ini_data() {
        // Unreadable values show as grace 15, jitter 0 and quiet off, with the times at 23:00 and
        // 07:00.
        QTest::addColumn<QByteArray>("timing");
        QTest::addColumn<int>("grace");
        QTest::addColumn<int>("jitter");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("all set") << QByteArray("grace=30\r\njitter=20\r\nquiet=22:30-06:00\r\n")
                                 << 30 << 20 << true << "22:30"
                                 << "06:00";
        QTest::newRow("none set") << QByteArray() << 15 << 0 << false << "23:00"
                                  << "07:00";
        QTest::newRow("malformed")
            << QByteArray("grace=-1\r\njitter=abc\r\nquiet=7-9\r\n") << 15 << 0 << false << "23:00"
            << "07:00";
    }
    void dialog_shows_post_ini() {
        QFETCH(QByteArray, timing);
        QFETCH(int, grace);
        QFETCH(int, jitter);
        QFETCH(bool, quiet);
        QFETCH(QString, start);
        QFETCH(QString, end);
        auto window = window_with(timing);
        ScheduleDialog* dialog = open_dialog(*window);
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString::fromUtf8("发送设置"));
        QCOMPARE(dialog->grace->value(), grace);
        QCOMPARE(dialog->jitter->value(), jitter);
        QCOMPARE(dialog->quiet->isChecked(), quiet);
        QCOMPARE(dialog->quiet_start->text(), start);
        QCOMPARE(dialog->quiet_end->text(), end);
        // The two time fields are enabled only while quiet is checked.
        QCOMPARE(dialog->quiet_start->isEnabled(), quiet);
        QCOMPARE(dialog->quiet_end->isEnabled(), quiet);
        // A second open brings the same dialog forward.
        QCOMPARE(open_dialog(*window), dialog);
        QCOMPARE(window->findChildren<ScheduleDialog*>().size(), 1);
    }

    // Saving writes grace, jitter and quiet in the section and leaves every other byte of
    // the file; the next open shows what was saved.
    void dialog_saves_only_its_keys() {
        // The file has a comment, keys the dialog does not own, a malformed grace and a second
        // section with its own grace. Only the first section's grace may change.
        const QByteArray before =
            gbk("; kept\r\n[配置名]\r\nname=张三\r\ntime=1\r\ngrace=abc\r\nextra=留着\r\n\r\n"
                "[其他]\r\ngrace=99\r\n");
        write_settings(before);
        MainWindow window(test_config(*dir_));
        ScheduleDialog* dialog = open_dialog(window);
        QVERIFY(dialog != nullptr);
        // Selecting first makes the typed "30" replace the old value instead of joining it.
        dialog->grace->selectAll();
        QTest::keyClicks(dialog->grace, "30");
        dialog->jitter->setValue(20);
        dialog->quiet->setChecked(true);
        dialog->quiet_start->setTime(QTime(22, 30));
        dialog->quiet_end->setTime(QTime(6, 0));
        QTest::mouseClick(dialog->save_button, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        // The dialog is destroyed after it hides, so the check waits for the menu to let go of it.
        QTRY_VERIFY(window.parts().run_menu->settings_dialog() == nullptr);
        // grace is replaced where it stood. jitter and quiet are added after the section's last
        // key, before its blank line, and [其他] keeps grace=99.
        QCOMPARE(read_settings(), gbk("; kept\r\n[配置名]\r\nname=张三\r\ntime=1\r\ngrace=30\r\n"
                                      "extra=留着\r\njitter=20\r\nquiet=22:30-06:00\r\n\r\n"
                                      "[其他]\r\ngrace=99\r\n"));
        // Not running: nothing reaches the run until 开始发送 reads the file.
        QCOMPARE(window.parts().service->context().timing.settings.grace.count(), 15);

        dialog = open_dialog(window);
        QCOMPARE(dialog->grace->value(), 30);
        QCOMPARE(dialog->quiet_start->text(), "22:30");
        dialog->quiet->setChecked(false);
        dialog->save_button->click();
        // Unchecking quiet leaves the key in the file with an empty value.
        QCOMPARE(read_settings(), gbk("; kept\r\n[配置名]\r\nname=张三\r\ntime=1\r\ngrace=30\r\n"
                                      "extra=留着\r\njitter=20\r\nquiet=\r\n\r\n"
                                      "[其他]\r\ngrace=99\r\n"));
    }

    // A save that cannot hold stays in the dialog, says why and writes nothing; cancel
    // writes nothing either.
    void dialog_refuses_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("quiet hours of no length")
            << "same" << QString::fromUtf8("静默时段的开始和结束不能相同");
        QTest::newRow("read-only settings file")
            << "read-only" << QString::fromUtf8("发送设置无法保存");
        QTest::newRow("cancelled") << "cancel" << QString();
    }
    void dialog_refuses() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QByteArray before = gbk("[配置名]\r\ntime=1\r\ngrace=20\r\n");
        write_settings(before);
        // Mode 0444 makes the file read-only before the window opens it, so the save's write is
        // refused.
        if (kind == "read-only") QCOMPARE(::chmod(ini_path().toLocal8Bit().constData(), 0444), 0);
        MainWindow window(test_config(*dir_));
        ScheduleDialog* dialog = open_dialog(window);
        QVERIFY(dialog != nullptr);
        dialog->grace->setValue(40);
        dialog->quiet->setChecked(true);
        // Equal start and end make quiet hours of no length.
        if (kind == "same") dialog->quiet_end->setTime(dialog->quiet_start->time());
        if (kind == "cancel") {
            dialog->cancel_button->click();
            QVERIFY(!dialog->isVisible());
        } else {
            dialog->save_button->click();
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->refusal(), why);
            QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("refusal"))->isVisible());
        }
        // In all three cases the file's bytes are exactly what was written.
        QCOMPARE(read_settings(), before);
        // Once the values hold together, the refusal goes.
        if (kind == "same") {
            dialog->quiet->setChecked(false);
            dialog->save_button->click();
            QVERIFY(!dialog->isVisible());
            QCOMPARE(dialog->refusal(), QString());
        }
    }

    // What 发送设置 saves during a run reaches it for its next turns: the interval stays
    // the field's.
    void settings_saved_during_a_run_reach_it() {
        // grace=20 is in post.ini at start; the save at the 30-second mark replaces it.
        auto window = window_with("grace=20\r\n");
        add_rows(*window, 2);
        ServiceActions& actions = *window->parts().service;
        plan::Settings seen;
        bool saved = false;
        Ticker ticker([&] {
            if (saved || MainWindow::label_text(window->标签3) != cp936("倒计时还剩30秒")) return;
            saved = true;
            ScheduleDialog* dialog = open_dialog(*window);
            dialog->grace->setValue(5);
            dialog->jitter->setValue(10);
            dialog->quiet->setChecked(true);
            dialog->quiet_start->setTime(QTime(1, 0));
            dialog->quiet_end->setTime(QTime(2, 0));
            dialog->save_button->click();
            // The settings are read right after the click, so they show that the save reached the
            // running service at once.
            seen = actions.context().timing.settings;
            window->close();
        });
        window->按钮_开始发送->click();
        QVERIFY(saved);
        QCOMPARE(seen.grace.count(), 5);
        QCOMPARE(seen.jitter_percent, 10);
        // 01:00 to 02:00 is 60 to 120 minutes after midnight.
        QVERIFY(seen.quiet == (plan::QuietHours{60, 120}));
    }

    // Every control of the dialog has a name a screen reader can say.
    void dialog_controls_are_named() {
        auto window = window_with({});
        ScheduleDialog* dialog = open_dialog(*window);
        QVERIFY(dialog != nullptr);
        // Each control is paired with the accessible name it must report.
        const std::pair<QWidget*, const char*> named[] = {
            {dialog->grace, "宽限时间（分钟）"}, {dialog->jitter, "间隔浮动（百分比）"},
            {dialog->quiet, "静默时段"},         {dialog->quiet_start, "静默开始"},
            {dialog->quiet_end, "静默结束"},     {dialog->save_button, "保存"},
            {dialog->cancel_button, "取消"}};
        for (const auto& [control, name] : named) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            QVERIFY(face != nullptr);
            QCOMPARE(face->text(QAccessible::Name), QString::fromUtf8(name));
        }
    }
};

QTEST_MAIN(ScheduleTest)
#include "test_app_schedule.moc"
