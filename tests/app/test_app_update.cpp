// The version notice of a real start against a version page on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/main_window.h"
#include "app/update.h"
#include "app_test_support.h"
#include "text/text_rules.h"

using namespace pushdesk;
using namespace pushdesk::test;

// The cases share one PageServer, one folder whose post.ini holds time=5, and one config home, all
// set up once in initTestCase. Each case starts its own window against the host it chooses.
class UpdateTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<PageServer> server_;
    std::unique_ptr<QTemporaryDir> dir_;
    QTemporaryDir config_home_;

    // The MainWindow constructor makes the version request. The hit counts in notice_from_page
    // show it has been made by the time the window is returned.
    std::unique_ptr<MainWindow> start_window(const std::string& version_host) {
        AppConfig config = test_config(*dir_);
        config.version_page_host = version_host;
        return std::make_unique<MainWindow>(config);
    }

  private slots:
    void initTestCase() {
        use_private_config_home(config_home_);
        server_ = std::make_unique<PageServer>();
        dir_ = std::make_unique<QTemporaryDir>();
        QFile file(dir_->filePath(QStringLiteral("post.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // time=5 is a valid interval, so no start in these cases raises the interval notice.
        file.write(QByteArray::fromStdString(cp936("[配置名]\r\ntime=5\r\n")));
    }
    // Stops the server before the test object is destroyed.
    void cleanupTestCase() { server_.reset(); }

    // Each row gives the page body, the Content-Type header sent with it, the expected text of the
    // newest-version label and the expected notice.
    void notice_from_page_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("info");
        // Put before the notice whenever the page's version differs from the current "1.0". An
        // older version gets it too, and the versions are compared as text, so " 1.0" counts as
        // different.
        const QString update = QString::fromUtf8("有新版本，请及时更新。\r\n");
        auto gbk = [](const char* utf8) { return QByteArray::fromStdString(cp936(utf8)); };
        QTest::newRow("same version")
            << gbk("<html>[版本开始]1.0[版本结束]\n[信息开始]一切正常[信息结束]</html>")
            << "text/html"
            << "1.0" << QString::fromUtf8("一切正常");
        QTest::newRow("newer version")
            << gbk("[版本开始]1.1[版本结束][信息开始]修正了登录[信息结束]") << "text/html"
            << "1.1" << update + QString::fromUtf8("修正了登录");
        QTest::newRow("older version")
            << gbk("[版本开始]0.9[版本结束][信息开始]旧[信息结束]") << "text/html"
            << "0.9" << update + QString::fromUtf8("旧");
        QTest::newRow("blank before the version")
            << gbk("[版本开始] 1.0[版本结束][信息开始]x[信息结束]") << "text/html"
            << " 1.0" << update + "x";
        QTest::newRow("notice before version, blanks and breaks kept")
            << gbk("[信息开始]\r\n 第一行\r\n第二行 [信息结束]..[版本开始]1.0[版本结束]")
            << "text/html"
            << "1.0" << QString::fromUtf8("\r\n 第一行\r\n第二行 ");
        QTest::newRow("first field of each kind counts")
            << gbk("[版本开始]1.0[版本结束][信息开始]ok[信息结束][版本开始]2.0[版本结束]")
            << "text/html"
            << "1.0"
            << "ok";
        // UTF-8 bytes for the same markers and notice. The charset in the content type is what
        // lets the page be read as UTF-8 rather than code page 936.
        QTest::newRow("utf-8 page with charset")
            << QByteArray(
                   "[\xe7\x89\x88\xe6\x9c\xac\xe5\xbc\x80\xe5\xa7\x8b]1.2"
                   "[\xe7\x89\x88\xe6\x9c\xac\xe7\xbb\x93\xe6\x9d\x9f]"
                   "[\xe4\xbf\xa1\xe6\x81\xaf\xe5\xbc\x80\xe5\xa7\x8b]"
                   "\xe8\xaf\xb7\xe6\x9b\xb4\xe6\x96\xb0"
                   "[\xe4\xbf\xa1\xe6\x81\xaf\xe7\xbb\x93\xe6\x9d\x9f]")
            << "text/html; charset=utf-8"
            << "1.2" << update + QString::fromUtf8("请更新");
        // A page that gives no version announces no update.
        QTest::newRow("only the notice") << gbk("[信息开始]只有信息[信息结束]") << "text/html"
                                         << "" << QString::fromUtf8("只有信息");
        QTest::newRow("empty version")
            << gbk("[版本开始][版本结束][信息开始]x[信息结束]") << "text/html"
            << ""
            << "x";
        // A closing marker before its opening one yields no field, so both labels stay empty.
        QTest::newRow("right marker only before left marker")
            << gbk("[版本结束]1.0[版本开始][信息结束]x[信息开始]") << "text/html"
            << ""
            << "";
        // Reading stops at the NUL, so the notice that comes after it is never found.
        QTest::newRow("page cut at a NUL byte")
            << QByteArray::fromStdString(cp936("[版本开始]1.0[版本结束]") + std::string(1, '\0') +
                                         cp936("[信息开始]hidden[信息结束]"))
            << "text/html"
            << "1.0"
            << "";
        QTest::newRow("error page without markers") << QByteArray("<h1>404</h1>") << "text/html"
                                                    << ""
                                                    << "";
    }
    void notice_from_page() {
        QFETCH(QByteArray, body);
        QFETCH(QString, content_type);
        QFETCH(QString, newest);
        QFETCH(QString, info);
        server_->serve(body.toStdString(), content_type.toStdString());
        const int hits = server_->hits();
        auto window = start_window(server_->host());
        // Each start asks for the page exactly once.
        QCOMPARE(server_->hits(), hits + 1);
        QCOMPARE(window->标签_最新版本->text(), newest);
        QCOMPARE(window->标签_版本信息->text(), info);
        QCOMPARE(window->标签_当前版本->text(), QStringLiteral("1.0"));
        // The notice label is plain text, so markup in a page is shown as written.
        QCOMPARE(window->标签_版本信息->textFormat(), Qt::PlainText);
    }

    void markup_in_notice_is_shown_as_text() {
        server_->serve(cp936("[版本开始]<b>1.0</b>[版本结束][信息开始]<a href=x>点</a>[信息结束]"));
        auto window = start_window(server_->host());
        QCOMPARE(window->标签_最新版本->text(), QStringLiteral("<b>1.0</b>"));
        QVERIFY(window->标签_版本信息->text().endsWith(QString::fromUtf8("<a href=x>点</a>")));
        QCOMPARE(window->标签_最新版本->textFormat(), Qt::PlainText);
    }

    void unreachable_host_announces_nothing() {
        // closed_port gives a port nothing listens on. The start still finishes with both labels
        // empty and the window enabled.
        auto window = start_window("127.0.0.1:" + std::to_string(closed_port()));
        QCOMPARE(window->标签_最新版本->text(), QString());
        QCOMPARE(window->标签_版本信息->text(), QString());
        QVERIFY(window->isEnabled());
    }

    // A host that takes the connection and never answers holds the version request for
    // its whole limit; the settings must be on screen meanwhile.
    void settings_are_shown_while_the_version_host_is_silent() {
        // The address is zeroed, so binding to port 0 lets the system pick a free loopback port,
        // and getsockname reads it back. The socket listens but never accepts, so the request
        // waits until its limit.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(listener, 4) == 0);
        socklen_t length = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
        QString interval_meanwhile = QStringLiteral("<not looked at>");
        // Fires 500 ms into the start, while the constructor is still waiting on the silent host,
        // and reads the interval field of the top-level MainWindow.
        QTimer::singleShot(500, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* window = qobject_cast<MainWindow*>(top)) {
                    interval_meanwhile = window->编辑框1->text();
                }
            }
        });
        auto window = start_window("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
        ::close(listener);
        // The stored interval was already on screen while the request was pending.
        QCOMPARE(interval_meanwhile, QStringLiteral("5"));
        QCOMPARE(window->标签_版本信息->text(), QString());
    }

    void comparison_reads_the_current_version_label() {
        server_->serve(cp936("[版本开始]2.0[版本结束][信息开始]n[信息结束]"));
        auto window = start_window(server_->host());
        // With the current label set to 2.0 and the page also at 2.0, show_update_notice adds no
        // update prefix. So the comparison reads the label, not a fixed version.
        window->标签_当前版本->setText(QStringLiteral("2.0"));
        show_update_notice(*window, fetch_version_page(server_->host()));
        QCOMPARE(window->标签_版本信息->text(), QStringLiteral("n"));
    }
};

QTEST_MAIN(UpdateTest)
#include "test_app_update.moc"
