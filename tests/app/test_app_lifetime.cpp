// The window's life as the program lives it: shown, used, closed while work is still on
// the stack, then destroyed. Run under AddressSanitizer, nothing may be touched after it
// is freed.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/journal_actions.h"
#include "app/main_window.h"
#include "app/service_window.h"
#include "app_test_support.h"
#include "journal/journal.h"
#include "text/text_rules.h"

using namespace pushdesk;
using namespace pushdesk::test;

namespace {

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Runs the message loop as main() does: the window's closing ends it.
void run_until_closed(MainWindow& window, const std::function<void()>& first) {
    QObject::connect(&window, &MainWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(0, &window, first);
    // Never hang the suite: a window that does not close fails below.
    QTimer::singleShot(20000, qApp, &QCoreApplication::quit);
    QApplication::exec();
}

}  // namespace

class LifetimeTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<QTemporaryDir> dir_;

    std::unique_ptr<MainWindow> window_with_posts(const char* interval) {
        QFile file(dir_->filePath(QStringLiteral("post.ini")));
        if (!file.open(QIODevice::WriteOnly)) return nullptr;
        file.write(QByteArray::fromStdString(cp936("[配置名]\r\ntime=") + interval + "\r\n"));
        file.close();
        auto window = std::make_unique<MainWindow>(test_config(*dir_));
        PostList& list = window->post_list;
        for (const std::string& text : {repeat(cp936("长"), 150), std::string("second")}) {
            const int row = list.add_row();
            list.set_cell(row, 0, text);
        }
        list.row_count = list.rows();
        list.next_row = 0;
        // Nothing listens on the service's port: its refusals are repeated without a wait,
        // so the countdown follows at once.
        window->parts().service->context().retry_sources.unit = [] { return 0.0; };
        return window;
    }

  private slots:
    // Each case has its own key and journal, so records of one never count in another.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        use_private_config_home(*dir_);
    }

    // A long post draws its random tail while the window runs: closing then stops the
    // run before the next row, and the window goes cleanly afterwards.
    void close_while_publishing() {
        auto window = window_with_posts("1");
        QVERIFY(window);
        window->show();
        QSignalSpy closed(window.get(), &MainWindow::closed);
        run_until_closed(*window, [&] {
            QTimer::singleShot(0, window.get(), [&] { window->close(); });
            window->按钮_开始发送->click();
        });
        QCOMPARE(closed.count(), 1);
        // The post under way is finished and marked; the next one is never started.
        QVERIFY(!window->post_list.get_cell(0, 3).empty());
        QCOMPARE(window->post_list.get_cell(1, 3), std::string());
        window.reset();
    }

    void close_during_countdown() {
        auto window = window_with_posts("1");
        QVERIFY(window);
        window->show();
        QSignalSpy closed(window.get(), &MainWindow::closed);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
            if (MainWindow::label_text(window->标签3) == cp936("倒计时还剩58秒")) {
                poll.stop();
                window->按钮_退出程序->click();
            }
        });
        run_until_closed(*window, [&] {
            poll.start(10);
            window->按钮_开始发送->click();
        });
        QCOMPARE(closed.count(), 1);
        QCOMPARE(MainWindow::label_text(window->标签3), cp936("倒计时还剩58秒"));
        QCOMPARE(window->post_list.get_cell(1, 3), std::string());
        window.reset();
    }

    // The box stays open while the window behind it is closed.
    void close_during_notice_box() {
        auto window = window_with_posts("5");
        QVERIFY(window);
        window->show();
        int boxes = 0;
        set_notice_box_answer([&](QMessageBox&) {
            ++boxes;
            window->close();
        });
        run_until_closed(*window, [&] { window->set_field_text(window->编辑框1, "0"); });
        set_notice_box_answer({});
        QCOMPARE(boxes, 1);
        QVERIFY(!window->isVisible());
        window.reset();
    }

    // A journal records the runs of the service it is given, not of whatever answers to
    // the name, and either of the two may go first without the other reaching into it.
    void journal_and_service_go_in_either_order_data() {
        QTest::addColumn<bool>("journal_first");
        QTest::newRow("journal goes first") << true;
        QTest::newRow("service goes first") << false;
    }
    void journal_and_service_go_in_either_order() {
        QFETCH(bool, journal_first);
        auto window = window_with_posts("1");
        QVERIFY(window);
        auto service = std::make_unique<ServiceActions>(*window);
        service->waiter().set_step_override(1);
        auto journal = std::make_unique<JournalActions>(*window, *service);
        // The service host refuses connections: the row is marked as failed.
        const auto run_second_row = [&] {
            window->post_list.set_cell(1, 3, "");
            window->post_list.next_row = 1;
            service->start_run();
            return window->post_list.get_cell(1, 3);
        };
        QCOMPARE(run_second_row(), cp936("发布失败"));
        const auto records = journal::Journal::open(journal->recorder().path(), nullptr, true);
        QVERIFY(records);
        QCOMPARE(records->records().size(), std::size_t{1});
        QCOMPARE(records->records().front().attempt.text1, std::string("second"));
        QCOMPARE(records->records().front().outcome, journal::Outcome::failed);

        if (journal_first) {
            journal.reset();
            QCOMPARE(run_second_row(), cp936("发布失败"));
            QCOMPARE(records->records().size(), std::size_t{1});
        } else {
            service.reset();
            journal.reset();
        }
    }
};

QTEST_MAIN(LifetimeTest)
#include "test_app_lifetime.moc"
