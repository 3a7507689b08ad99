// The window's run and the command line's run over the same workbook leave the same
// records, and a row's tooltip shows its history.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <thread>

#include "app/journal_actions.h"
#include "app/main_window.h"
#include "app/notice_box.h"
#include "app/service_window.h"
#include "cli_test_support.h"
#include "http/exchange.h"
#include "http/web_request.h"
#include "journal/journal.h"
#include "relay_sim.h"
#include "text/text_rules.h"

namespace pushdesk::clitest {
namespace {

// The relay simulator with the demo account, and the window and the command line on it.
class WindowJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        relaysim::Options options;
        options.port = 0;
        options.accounts["demo"] = "demo123";
        sim = std::make_unique<relaysim::RelaySim>(options);
        ASSERT_NE(sim->start(), 0);
    }

    // The window on `box`'s program folder: the workbook imported and signed in, its
    // countdown steps a millisecond long.
    std::unique_ptr<MainWindow> signed_in_window(const Sandbox& box) const {
        AppConfig config;
        config.maker_web_address = "http://" + sim->host() + "/";
        config.version_page_host = sim->host();
        config.service_host = sim->host();
        config.program_dir = box.program_dir.string();
        config.tray_available = false;
        auto window = std::make_unique<MainWindow>(config);
        window->findChild<ServiceActions*>(QStringLiteral("service_actions"))
            ->waiter()
            .set_step_override(1);
        window->按钮_导入数据->click();
        window->按钮_登录->click();
        return window;
    }

    // Clicks 开始发送 and answers the duplicate guard "send again"; what it asked, or "".
    static QString start_sending_again(MainWindow& window) {
        QString asked;
        set_notice_box_answer([&asked](QMessageBox& box) {
            asked = box.text();
            box.button(QMessageBox::No)->click();
        });
        window.按钮_开始发送->click();
        set_notice_box_answer({});
        return asked;
    }

    std::vector<std::string> cli_env(const Sandbox& box, const std::string& step_ms) const {
        return {"PUSHDESK_TEST_SERVICE_HOST=" + sim->host(),
                "PUSHDESK_TEST_PROGRAM_DIR=" + box.program_dir.string(),
                "PUSHDESK_TEST_STEP_MS=" + step_ms};
    }

    std::unique_ptr<relaysim::RelaySim> sim;
};

TEST_F(WindowJournal, WindowAndCommandLineWriteTheSameRecords) {
    Sandbox box("window");
    write_settings(box.program_dir, "demo", "demo123", "12", "1");
    write_workbook(box.program_dir / "讯桥发帖.xls", {{"第一条", "hello", "", ""},
                                                      {"带图", "", "http://127.0.0.1:9/a.png", ""},
                                                      {std::string(300, 'L'), "", "", ""}});

    const auto owned = signed_in_window(box);
    MainWindow& window = *owned;
    ASSERT_EQ(MainWindow::label_text(window.标签5), cp936("恭喜你登录成功"));
    window.按钮_开始发送->click();
    ASSERT_EQ(sim->posts().size(), 3u);

    const auto cli = run(CLI_DRIVER, {"run"}, cli_env(box, "1"));
    ASSERT_EQ(cli.exit_code, 0) << cli.out << cli.err;

    auto j = journal::Journal::open(box.journal, nullptr, true);
    ASSERT_NE(j, nullptr);
    const auto records = j->records();  // newest first: the command line's three, then ours
    ASSERT_EQ(records.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& c = records[i];
        const auto& w = records[i + 3];
        EXPECT_EQ(c.attempt.origin, "cli");
        EXPECT_EQ(w.attempt.origin, "window");
        EXPECT_EQ(w.attempt.account, c.attempt.account);
        EXPECT_EQ(w.attempt.host, c.attempt.host);
        EXPECT_EQ(fs::path(w.attempt.workbook), fs::path(c.attempt.workbook));
        EXPECT_EQ(w.attempt.row, c.attempt.row);
        EXPECT_EQ(w.attempt.kind, c.attempt.kind);
        EXPECT_EQ(w.attempt.text1, c.attempt.text1);
        EXPECT_EQ(w.attempt.text2, c.attempt.text2);
        EXPECT_EQ(w.attempt.picture_address, c.attempt.picture_address);
        EXPECT_EQ(w.fingerprint, c.fingerprint);
        EXPECT_EQ(w.outcome, journal::Outcome::accepted);
        EXPECT_EQ(w.outcome, c.outcome);
        EXPECT_EQ(w.http_status, c.http_status);
        EXPECT_EQ(w.picture_reference.empty(), c.picture_reference.empty());
    }

    // The tooltip: this account's history of the row, newest first; marks unchanged.
    auto* journal_actions = window.findChild<JournalActions*>(QStringLiteral("journal_actions"));
    ASSERT_NE(journal_actions, nullptr);
    const QString tip = journal_actions->row_tip(0);
    const QStringList lines = tip.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << tip.toStdString();
    const QRegularExpression line(
        QStringLiteral("^已发布 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d（demo）$"));
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(window.post_list.get_cell(0, 3), cp936("已发布"));
    window.set_field_text(window.编辑框_用户名, "someone-else");
    EXPECT_TRUE(journal_actions->row_tip(0).isEmpty()) << "another account's history is not shown";
    window.set_field_text(window.编辑框_用户名, "demo");

    // Shown as the list's tooltip when the pointer rests on the row.
    QTableView* view = window.超级列表框1;
    window.show();
    const QPoint at = view->visualRect(view->model()->index(1, 0)).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("已发布")))
        << QToolTip::text().toStdString();

    // A failed attempt shows as such. The journal knows all three rows as sent, by the
    // window and by the command line: the window asks first, and is told to send again.
    sim->set_status_fails(true);
    window.按钮_导入数据->click();
    const QString asked = start_sending_again(window);
    EXPECT_TRUE(asked.startsWith(QStringLiteral("3 条已发布，0 条结果不明")))
        << asked.toStdString();
    EXPECT_TRUE(journal_actions->row_tip(0).startsWith(QStringLiteral("发布失败 ")))
        << journal_actions->row_tip(0).toStdString();

    // A status request the service took and never answered: the row still reads failed,
    // and its tooltip says that nobody knows.
    sim->set_status_fails(false);
    sim->set_fault("status", {relaysim::RouteFault::Kind::reset, 1});
    window.按钮_导入数据->click();
    start_sending_again(window);
    EXPECT_EQ(window.post_list.get_cell(0, 3), cp936("发布失败"));
    EXPECT_TRUE(journal_actions->row_tip(0).startsWith(QStringLiteral("结果不明 ")))
        << journal_actions->row_tip(0).toStdString();
    EXPECT_EQ(window.post_list.get_cell(1, 3), cp936("已发布"));
}

TEST_F(WindowJournal, ClosingTheWindowWhileTheServiceIsSilentRecordsTheOutcomeUnknown) {
    Sandbox box("window-close");
    write_settings(box.program_dir, "demo", "demo123", "12", "1");
    write_workbook(box.program_dir / "讯桥发帖.xls", {{"第一条", "hello", "", ""}});

    const auto owned = signed_in_window(box);
    MainWindow& window = *owned;
    ASSERT_EQ(MainWindow::label_text(window.标签5), cp936("恭喜你登录成功"));
    sim->set_fault("status", {relaysim::RouteFault::Kind::stall});
    window.show();
    QTimer::singleShot(500, &window, [&window] { window.close(); });
    QElapsedTimer running;
    running.start();
    window.按钮_开始发送->click();
    EXPECT_LT(running.elapsed(), 5000) << "the close called the exchange off";

    auto j = journal::Journal::open(box.journal, nullptr, true);
    ASSERT_NE(j, nullptr);
    const auto records = j->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, journal::Outcome::unknown);
    EXPECT_TRUE(records[0].ended_ms) << "the record was completed, not left by a crash";
    EXPECT_EQ(window.post_list.get_cell(0, 3), cp936("发布失败"));
    allow_exchanges();
}

// The window's run and `pushdesk run` of one account exclude each other: the window, second,
// sends nothing and names the process that holds the account.
TEST_F(WindowJournal, TheWindowsRunIsRefusedWhileARunOfTheAccountIsGoingOn) {
    Sandbox box("window-lock");
    write_settings(box.program_dir, "demo", "demo123", "12", "1");
    write_workbook(box.program_dir / "讯桥发帖.xls",
                   {{"第一条", "hello", "", ""}, {"第二条", "", "", ""}});

    // Real one-second steps: the command line sits in its first countdown for a minute.
    Child cli(CLI_DRIVER, {"run"}, cli_env(box, "1000"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (sim->posts().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(sim->posts().size(), 1u);

    const auto owned = signed_in_window(box);
    MainWindow& window = *owned;
    ASSERT_EQ(MainWindow::label_text(window.标签5), cp936("恭喜你登录成功"));

    QString notice;
    set_notice_box_answer([&](QMessageBox& box) {
        notice = box.text();
        box.buttons().front()->click();
    });
    window.按钮_开始发送->click();
    set_notice_box_answer({});
    EXPECT_EQ(sim->posts().size(), 1u) << "the window sent nothing";
    EXPECT_EQ(notice.toStdString(), "账号 demo 正在由另一个进程发送（进程 " +
                                        std::to_string(cli.pid()) +
                                        " pushdesk run），请等它结束后再开始发送。");
    EXPECT_EQ(window.post_list.get_cell(0, 3), "") << "no row marked";

    // Once the other run is gone the window's run goes ahead.
    cli.kill(SIGKILL);
    EXPECT_EQ(cli.wait().signal, SIGKILL);
    // The journal shows the command line's first post: the duplicate guard asks, and is
    // told to send again; no lock notice comes.
    const QString asked = start_sending_again(window);
    EXPECT_TRUE(asked.startsWith(QStringLiteral("1 条已发布，0 条结果不明")))
        << asked.toStdString();
    EXPECT_EQ(sim->posts().size(), 3u);
}

}  // namespace
}  // namespace pushdesk::clitest

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pushdesk::set_cookie_store_path(std::filesystem::path());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
