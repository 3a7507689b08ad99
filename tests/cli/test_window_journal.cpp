// The window's run and the command line's run over the same workbook leave the same
// records, and a row's tooltip shows its history.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolTip>

#include "app/journal_actions.h"
#include "app/main_window.h"
#include "app/notice_box.h"
#include "app/service_window.h"
#include "cli_test_support.h"
#include "http/web_request.h"
#include "journal/journal.h"
#include "relay_sim.h"
#include "text/text_rules.h"

namespace pushdesk::clitest {
namespace {

TEST(WindowJournal, WindowAndCommandLineWriteTheSameRecords) {
    relaysim::Options options;
    options.port = 0;
    options.accounts["demo"] = "demo123";
    relaysim::RelaySim sim(options);
    ASSERT_NE(sim.start(), 0);
    Sandbox box("window");
    write_settings(box.program_dir, "demo", "demo123", "12", "1");
    write_workbook(box.program_dir / "讯桥发帖.xls", {{"第一条", "hello", "", ""},
                                                      {"带图", "", "http://127.0.0.1:9/a.png", ""},
                                                      {std::string(300, 'L'), "", "", ""}});

    AppConfig config;
    config.maker_web_address = "http://" + sim.host() + "/";
    config.version_page_host = sim.host();
    config.service_host = sim.host();
    config.program_dir = box.program_dir.string();
    config.tray_available = false;
    MainWindow window(config);
    window.findChild<ServiceActions*>(QStringLiteral("service_actions"))
        ->waiter()
        .set_step_override(1);
    window.按钮_导入数据->click();
    window.按钮_登录->click();
    ASSERT_EQ(MainWindow::label_text(window.标签5), cp936("恭喜你登录成功"));
    window.按钮_开始发送->click();
    ASSERT_EQ(sim.posts().size(), 3u);

    const auto cli =
        run(CLI_DRIVER, {"run"},
            {"PUSHDESK_TEST_SERVICE_HOST=" + sim.host(),
             "PUSHDESK_TEST_PROGRAM_DIR=" + box.program_dir.string(), "PUSHDESK_TEST_STEP_MS=1"});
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
    sim.set_status_fails(true);
    window.按钮_导入数据->click();
    QString asked;
    set_notice_box_answer([&asked](QMessageBox& box) {
        asked = box.text();
        box.button(QMessageBox::No)->click();
    });
    window.按钮_开始发送->click();
    set_notice_box_answer({});
    EXPECT_TRUE(asked.startsWith(QStringLiteral("3 条已发布，0 条结果不明")))
        << asked.toStdString();
    EXPECT_TRUE(journal_actions->row_tip(0).startsWith(QStringLiteral("发布失败 ")))
        << journal_actions->row_tip(0).toStdString();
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
