// The window while the service is slow: it paints and runs its timers during an exchange,
// holds the user's input until the exchange is over, and the way out ends it at once.
#include <QtTest/qtestspontaneevent.h>
#include <poll.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <memory>

#include "app/main_window.h"
#include "app_test_support.h"
#include "http/exchange.h"
#include "http/web_request.h"
#include "text/text_rules.h"

using namespace pushdesk;
using namespace pushdesk::test;
using namespace std::chrono_literals;

namespace {

// Accepts every connection and reads what arrives, but never answers.
class SilentServer {
  public:
    // Binds to port 0 on loopback so the system picks a free port, read back through getsockname;
    // the serving thread starts only once port_ is set.
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // serve sees stop_ within one 50 ms poll, and the join comes before any descriptor is closed,
    // so the thread never polls a closed one.
    ~SilentServer() {
        stop_ = true;
        thread_.join();
        for (const int fd : clients_) ::close(fd);
        ::close(listener_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Complete request headers seen, at most one per connection.
    int requests() const { return requests_; }

  private:
    // Polls the listener and every client with a 50 ms timeout so stop_ is checked often. fds[0]
    // is the listener, so client i in fds keeps its bytes in pending[i - 1]; a client accepted in
    // this round is polled from the next round on.
    void serve() {
        std::vector<std::string> pending;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const int fd : clients_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                clients_.push_back(::accept(listener_, nullptr, nullptr));
                pending.emplace_back();
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) continue;
                std::string& seen = pending[i - 1];
                seen.append(buffer, static_cast<std::size_t>(n));
                // One request per connection is all a client sends before an answer.
                if (seen.find("\r\n\r\n") != std::string::npos && seen.size() < 100000) {
                    ++requests_;
                    // Filling the buffer to 100000 bytes fails the size check from then on, so the
                    // same connection is never counted twice.
                    seen.assign(100000, '.');
                }
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::vector<int> clients_;
    std::thread thread_;
};

// The relay service's three sign-in steps, each answered after a pause, in a log.
class SlowService {
  public:
    // Each answer comes only after `pause`; GET logs the m parameter, or "home" without one, and
    // POST logs m and the user name joined by a space.
    explicit SlowService(std::chrono::milliseconds pause) {
        server_.Get("/", [this, pause](const httplib::Request& q, httplib::Response& r) {
            std::this_thread::sleep_for(pause);
            record(q.has_param("m") ? q.get_param_value("m") : "home");
            r.set_content("ok", "text/plain");
        });
        server_.Post("/", [this, pause](const httplib::Request& q, httplib::Response& r) {
            std::this_thread::sleep_for(pause);
            record(q.get_param_value("m") + " " + q.get_param_value("username"));
            r.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~SlowService() {
        server_.stop();
        thread_.join();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Returns a copy taken under the lock, since the handlers append from the server's thread.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    void record(const std::string& what) {
        std::lock_guard lock(mutex_);
        log_.push_back(what);
    }
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> log_;
    int port_ = 0;
};

class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    // Counts Paint events on the watched object and returns false so they are still delivered.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The centre of a control in the coordinates of the window's own surface.
QPoint centre_in_window(QWidget* control) {
    // Coordinates relative to the top-level widget, which is what a click on the window's QWindow
    // takes.
    return control->mapTo(control->window(), control->rect().center());
}

// A click as the desktop delivers it: to the window, at a place in it.
void desktop_click(QWidget* control) {
    // Goes through the QWindow, so the click is routed like desktop input to whatever control lies
    // at that spot instead of being sent to `control` itself.
    QTest::mouseClick(control->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      centre_in_window(control));
}

// Each part ends with "|": {a, b} gives "a|b|", the form of the order strings below.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += part + "|";
    return out;
}

// A one-off timer that goes with the test function, so a failing test leaves none behind.
class Later : public QTimer {
  public:
    template <typename F>
    Later(int ms, F action) {
        setSingleShot(true);
        connect(this, &QTimer::timeout, this, action);
        start(ms);
    }
};

bool busy_cursor_shown() {
    // True only while the top override cursor has the busy shape.
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::BusyCursor;
}

}  // namespace

class ExchangeTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir config_home_;
    std::unique_ptr<QTemporaryDir> dir_;

    // Writes post.ini in code page 936 into the test folder before the window is built, then
    // points the service at service_host; nullptr when the window is never exposed, which the
    // callers' QVERIFY catches.
    std::unique_ptr<MainWindow> shown_window(const std::string& service_host) {
        QFile file(dir_->filePath(QStringLiteral("post.ini")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::fromStdString(cp936("[配置名]\r\ntime=1\r\n")));
            file.close();
        }
        AppConfig config = test_config(*dir_);
        config.service_host = service_host;
        auto window = std::make_unique<MainWindow>(config);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        return window;
    }

  private slots:
    // Once per run: the private folders go under config_home_, and the cookie store is given an
    // empty path.
    void initTestCase() {
        use_private_config_home(config_home_);
        set_cookie_store_path(std::filesystem::path());
    }
    // A fresh folder for each test function.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        // Only the way out can end these exchanges early.
        set_web_request_limits({2000ms, 3000ms});
    }
    // Back to default limits so no later test inherits the long ones.
    void cleanup() { set_web_request_limits(WebRequestLimits{}); }

    // The click on 按钮_登录 returns only when the login ends, so what is checked after it happened
    // inside that exchange: a 20 ms ticker counts ticks, notes the busy cursor and asks 标签3 to
    // repaint, and at 600 ms the exit button is clicked as the desktop would.
    void window_lives_through_a_silent_login_and_the_exit_button_ends_it() {
        SilentServer silent;
        auto window = shown_window(silent.host());
        QVERIFY(window);
        PaintCounter painted;
        window->标签3->installEventFilter(&painted);
        int ticks = 0;
        bool busy = false;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++ticks;
            busy = busy || busy_cursor_shown();
            window->标签3->update();
        });
        ticker.start(20);

        int ticks_before_exit = -1, paints_before_exit = -1;
        QElapsedTimer since_exit;
        const Later later1(600, [&] {
            ticks_before_exit = ticks;
            paints_before_exit = painted.paints;
            since_exit.start();
            desktop_click(window->按钮_退出程序);
        });
        QTest::mouseClick(window->按钮_登录, Qt::LeftButton);  // back when the login has ended

        // since_exit is valid only if the 600 ms timer fired, which needs the event loop to run
        // during the login.
        QVERIFY2(since_exit.isValid(), "the window's timers stood still during the login");
        QVERIFY(since_exit.elapsed() < 1000);
        // 600 ms at a 20 ms tick allows about 30 ticks; at least 10 are required.
        QVERIFY2(ticks_before_exit >= 10, qPrintable(QString::number(ticks_before_exit)));
        QVERIFY2(paints_before_exit >= 5, qPrintable(QString::number(paints_before_exit)));
        QVERIFY(busy);
        QVERIFY(!busy_cursor_shown());
        QVERIFY(!window->isVisible());
        QVERIFY(exchanges_cancelled());
        // Called off in its first exchange; the other two failed before they opened.
        QCOMPARE(silent.requests(), 1);
        QCOMPARE(MainWindow::label_text(window->标签5), cp936("登录失败请重试"));
    }

    // Each login makes three requests of 150 ms (logout, login, home). At 50 ms, inside the first,
    // a second click on 按钮_登录 and the keys "ab" arrive; clicked_at stores how many requests were
    // served when each press came.
    void input_made_during_an_exchange_arrives_after_it_in_order() {
        SlowService service(150ms);
        auto window = shown_window(service.host());
        QVERIFY(window);
        window->set_field_text(window->编辑框_用户名, "demo");
        // Requests served when each click arrived (pressed comes before the login starts).
        std::vector<std::size_t> clicked_at;
        connect(window->按钮_登录, &QPushButton::pressed, this,
                [&] { clicked_at.push_back(service.log().size()); });
        bool made_during_first = false;
        const Later later2(50, [&] {
            // Only the first press seen and fewer than three steps logged means the timer fired
            // during the first login.
            made_during_first = clicked_at.size() == 1 && service.log().size() < 3;
            desktop_click(window->按钮_登录);
            QTest::keyClicks(window->编辑框_用户名, QStringLiteral("ab"));
        });
        QTest::mouseClick(window->按钮_登录, Qt::LeftButton);
        QVERIFY(made_during_first);
        // Right after the first login returns, the second click and the keys are still held: one
        // press, field unchanged.
        QCOMPARE(clicked_at, (std::vector<std::size_t>{0}));
        QCOMPARE(MainWindow::field_text(window->编辑框_用户名), std::string("demo"));

        // The second login runs once the first has returned, before the typed letters.
        QTRY_COMPARE(service.log().size(), std::size_t{6});
        QTRY_COMPARE(MainWindow::field_text(window->编辑框_用户名), std::string("demoab"));
        // The second press was handled only after the first login's three requests.
        QCOMPARE(clicked_at, (std::vector<std::size_t>{0, 3}));
        QCOMPARE(QString::fromStdString(join(service.log())),
                 QString::fromStdString(join({"index_logout", "index_login demo", "home",
                                              "index_logout", "index_login demo", "home"})));
        QVERIFY(!exchanges_cancelled());
    }

    // What the user does after a click on 保存密码 while a login waits.
    void a_click_held_during_an_exchange_is_kept_data() {
        // then names the action after the click on 选择框_保存密码; order is the expected sequence of
        // pressed and toggled signals; aid is what 编辑框2 should hold at the end.
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("aid");
        QTest::newRow("pointer moves away") << "move"
                                            << "login|tick|"
                                            << "";
        QTest::newRow("click on 登录") << "login"
                                       << "login|tick|login|"
                                       << "";
        QTest::newRow("minimise and restore") << "minimise"
                                              << "login|tick|"
                                              << "";
        QTest::newRow("hidden and shown") << "hide"
                                          << "login|tick|"
                                          << "";
        // Keys go where the focus is by their turn: the field clicked before them.
        QTest::newRow("click in aid, type") << "type"
                                            << "login|tick|"
                                            << "x7";
    }
    // At 50 ms, inside the login, the check box is clicked and the row's action follows; the test
    // then checks that the held events run after the login, in order, and that nothing extra
    // comes.
    void a_click_held_during_an_exchange_is_kept() {
        QFETCH(QString, then);
        QFETCH(QString, order);
        QFETCH(QString, aid);
        SlowService service(150ms);
        auto window = shown_window(service.host());
        QVERIFY(window);
        window->set_field_text(window->编辑框_用户名, "demo");
        QString seen;
        connect(window->按钮_登录, &QPushButton::pressed, this, [&] { seen += "login|"; });
        connect(window->选择框_保存密码, &QCheckBox::toggled, this, [&] { seen += "tick|"; });
        bool made_during_login = false;
        const Later later(50, [&] {
            made_during_login = service.log().size() < 3;
            desktop_click(window->选择框_保存密码);
            QWindow* surface = window->windowHandle();
            if (then == "move") {
                QTest::mouseMove(surface, centre_in_window(window->超级列表框1));
            } else if (then == "login") {
                desktop_click(window->按钮_登录);
            } else if (then == "type") {
                desktop_click(window->编辑框2);
                QTest::keyClick(surface, Qt::Key_X);
                QTest::keyClick(surface, Qt::Key_7);
            } else if (then == "minimise") {
                window->showMinimized();
                QCoreApplication::processEvents();
                window->showNormal();
            } else {
                window->hide();
                QCoreApplication::processEvents();
                window->show();
            }
            // Checked again after the action, since minimising, hiding and the extra clicks all
            // run events and the login must still be going.
            made_during_login = made_during_login && service.log().size() < 3;
        });
        QTest::mouseClick(window->按钮_登录, Qt::LeftButton);
        QVERIFY(made_during_login);
        QTRY_COMPARE(seen, order);
        QVERIFY(window->选择框_保存密码->isChecked());
        QTRY_COMPARE(window->编辑框2->text(), aid);
        const std::size_t logins = order.count(QStringLiteral("login"));
        QTRY_COMPARE(service.log().size(), 3 * logins);
        // A pause, then the same order again, so a late replay would show.
        QTest::qWait(100);
        QCOMPARE(seen, order);
    }

    // Runs the whole application loop: quit is queued from MainWindow::closed, the login starts on
    // the loop's first turn, and at 400 ms a spontaneous close goes to the window; exec returns
    // when quit runs.
    void close_button_during_an_exchange_ends_the_program_within_a_second() {
        SilentServer silent;
        auto window = shown_window(silent.host());
        QVERIFY(window);
        // As the program's entry wires it.
        connect(window.get(), &MainWindow::closed, qApp, &QCoreApplication::quit,
                Qt::QueuedConnection);
        QElapsedTimer running;
        const Later later3(0, [&] {
            running.start();
            window->按钮_登录->click();
        });
        qint64 closed_after = -1;
        const Later later4(400, [&] {
            closed_after = running.elapsed();
            // What the window manager sends for the title bar's close button.
            QCloseEvent close;
            // Marked spontaneous so the close looks like one from the system, not from the
            // program.
            QSpontaneKeyEvent::setSpontaneous(&close);
            QCoreApplication::sendEvent(window->windowHandle(), &close);
        });
        QApplication::exec();
        // ended_after minus closed_after is the time from the close to exec returning.
        const qint64 ended_after = running.elapsed();
        QVERIFY2(closed_after >= 0 && closed_after < 1000, "the close came late");
        QVERIFY2(ended_after - closed_after < 1000, qPrintable(QString::number(ended_after)));
        QVERIFY(!window->isVisible());
        QCOMPARE(silent.requests(), 1);
    }

    // Builds a four-column list with two rows and points next_row at row 0, then clicks 按钮_开始发送,
    // which returns when the run has given up; 按钮_退出程序 is clicked at 400 ms while the first
    // publish waits.
    void a_publish_called_off_by_closing_marks_its_row_failed() {
        SilentServer silent;
        auto window = shown_window(silent.host());
        QVERIFY(window);
        PostList& list = window->post_list;
        list.clear_list();
        for (const char* title : {"微博内容1", "微博内容2", "图片地址", "发布状态"}) {
            list.add_column(cp936(title), 125);
        }
        for (const char* text : {"first", "second"}) list.set_cell(list.add_row(), 0, text);
        list.row_count = list.rows();
        list.next_row = 0;

        const Later later5(400, [&] { desktop_click(window->按钮_退出程序); });
        QElapsedTimer running;
        running.start();
        window->按钮_开始发送->click();  // back when the run has given up
        QVERIFY(running.elapsed() < 1500);
        // Only the row being published is marked failed; the second never started, hence one
        // request.
        QCOMPARE(list.get_cell(0, 3), cp936("发布失败"));
        QCOMPARE(list.get_cell(1, 3), std::string());
        QCOMPARE(silent.requests(), 1);
        QVERIFY(exchanges_cancelled());
    }
};

// Creates the application and runs each private slot as a test, with init and cleanup around each
// one.
QTEST_MAIN(ExchangeTest)
#include "test_app_exchange.moc"
