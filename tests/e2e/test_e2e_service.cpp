// The whole job through the real window: import the fixture workbook, log in, run with
// one-millisecond countdown steps, and read back what the simulator received.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "app/main_window.h"
#include "app/service_window.h"
#include "biff_writer.h"
#include "http/encoding.h"
#include "http/web_request.h"
#include "journal/journal.h"
#include "posts/import.h"
#include "relay_sim.h"
#include "service/planner.h"
#include "text/text_rules.h"

namespace pushdesk {
namespace {

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string caption(int seconds) {
    return cp936("倒计时还剩") + std::to_string(seconds) + cp936("秒");
}

int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Watches the window while the run waits: a zero timer fires inside every nested step,
// so each countdown caption is seen, and a test can click buttons "during" a wait.
class Watcher {
  public:
    explicit Watcher(MainWindow& window) : window_(window) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(0);
    }
    void look() {
        const std::string now = MainWindow::label_text(window_.标签3);
        if (now == last_) return;
        last_ = now;
        captions.push_back(now);
        if (now == caption(59)) {
            boxes.emplace_back(window_.选择框_图片控制->isChecked(),
                               window_.选择框_长微博->isChecked());
        }
        if (on_caption) on_caption(now);
    }
    std::vector<std::string> captions;
    std::vector<std::pair<bool, bool>> boxes;  // (picture, long) when each countdown began
    std::function<void(const std::string&)> on_caption;

  private:
    MainWindow& window_;
    QTimer timer_;
    std::string last_ = "\x01";
};

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        relaysim::Options options;
        options.port = 0;
        options.version = "1.0";
        options.notice = "e2e";
        options.accounts["demo"] = "demo123";
        sim = std::make_unique<relaysim::RelaySim>(options);
        ASSERT_NE(sim->start(), 0);
        ASSERT_TRUE(dir.isValid());
        const QString fixture =
            QString::fromUtf8(E2E_FIXTURE_DIR) + QStringLiteral("/讯桥发帖.xls");
        ASSERT_TRUE(QFile::copy(fixture, dir.filePath(QStringLiteral("讯桥发帖.xls"))));
        // A saved interval, so the start-up has no empty interval to warn about.
        QFile ini(dir.filePath(QStringLiteral("post.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        const std::string settings = cp936("[配置名]\r\ntime=1\r\n");
        ini.write(settings.data(), static_cast<qint64>(settings.size()));
        ini.close();
        open_window(sim->host());
    }

    void open_window(const std::string& service_host) {
        window.reset();
        AppConfig config;
        config.maker_web_address = "http://" + sim->host() + "/";
        config.version_page_host = sim->host();
        config.service_host = service_host;
        config.program_dir = dir.path().toStdString();
        config.tray_available = false;
        window = std::make_unique<MainWindow>(config);
        actions = window->findChild<ServiceActions*>(QStringLiteral("service_actions"));
        ASSERT_NE(actions, nullptr);
        actions->waiter().set_step_override(1);
    }

    void login(const std::string& password) {
        window->set_field_text(window->编辑框_用户名, "demo");
        window->set_field_text(window->编辑框_密码, password);
        window->选择框_保存密码->setChecked(true);
        window->按钮_登录->click();
    }

    std::vector<relaysim::Exchange> publishing() const {
        std::vector<relaysim::Exchange> out;
        for (const auto& ex : sim->service_exchanges()) {
            if (ex.target.find("c=login") == std::string::npos && ex.target != "/") {
                out.push_back(ex);
            }
        }
        return out;
    }

    std::unique_ptr<relaysim::RelaySim> sim;
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    ServiceActions* actions = nullptr;
};

TEST_F(EndToEnd, ImportLoginAndRunPublishesEveryKindExactly) {
    window->按钮_导入数据->click();
    ASSERT_EQ(window->post_list.row_count, 4);
    ASSERT_EQ(window->post_list.next_row, 0);

    login("demo123");
    EXPECT_EQ(MainWindow::label_text(window->标签5), cp936("恭喜你登录成功"));
    const auto login_exchanges = sim->service_exchanges();
    ASSERT_EQ(login_exchanges.size(), 3u);
    EXPECT_EQ(login_exchanges[1].body,
              "action=submit&to=%2F&username=demo&password=demo123&cookietime=2592000");

    window->set_field_text(window->编辑框2, "e2e aid");
    window->set_field_text(window->编辑框1, "1");
    sim->clear_exchanges();
    Watcher watcher(*window);
    window->按钮_开始发送->click();

    const std::string long_text = repeat(cp936("长"), 150) + cp936("尾");
    const auto ex = publishing();
    ASSERT_EQ(ex.size(), 6u);
    EXPECT_EQ(ex[0].target, "/?c=upload&m=upload");
    EXPECT_EQ(ex[0].body, "status=" + url_encode_utf8(cp936("第一条 文字")) +
                              " a%26b%3Dc&imgurl=&aid=e2e%20aid&sendtime=");
    EXPECT_EQ(ex[1].target, "/?c=ajax&m=upload_url_img");
    EXPECT_EQ(ex[1].body, "img_url=http%3A%2F%2F127.0.0.1%3A9%2Fpic%201.png");
    EXPECT_EQ(ex[2].target, "/?c=upload&m=upload");
    EXPECT_EQ(ex[2].body, "status=" + url_encode_utf8(cp936("带图的微博")) + " " +
                              url_encode_utf8(cp936("你好")) +
                              "&imgurl=pic%2F1.png&aid=e2e%20aid&sendtime=");
    EXPECT_EQ(ex[3].target, "/?c=ajax&m=upload_changweibo");
    EXPECT_EQ(ex[3].body.rfind("content=", 0), 0u);
    EXPECT_EQ(ex[3].body.substr(ex[3].body.size() - 15), "&title=&author=");
    EXPECT_EQ(ex[4].target, "/?c=upload&m=upload");
    EXPECT_TRUE(std::regex_match(
        ex[4].body, std::regex("status=" + url_encode_utf8(cp936("这是一个长微博")) +
                               "[0-9]{6}&imgurl=pic%2F2\\.png&aid=e2e%20aid&sendtime=")))
        << ex[4].body;
    EXPECT_EQ(ex[5].body, "status=" + url_encode_utf8(repeat(cp936("满"), 140)) +
                              " &imgurl=&aid=e2e%20aid&sendtime=");
    for (const auto& e : ex) EXPECT_EQ(e.body.find("never-sent"), std::string::npos);

    // The rendered long post holds the whole text, laid out in lines.
    const auto posts = sim->posts();
    ASSERT_EQ(posts.size(), 4u);
    ASSERT_TRUE(posts[2].picture.has_value());
    std::string rendered = posts[2].picture->text;
    std::string flat;
    for (char c : rendered) {
        if (c != '\r' && c != '\n' && c != ' ') flat += c;
    }
    EXPECT_EQ(flat, ansi_to_utf8(long_text));

    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(window->post_list.get_cell(row, 3), cp936("已发布")) << row;
    }
    EXPECT_EQ(window->post_list.next_row, 4);
    const std::vector<std::pair<bool, bool>> kinds = {
        {false, false}, {true, false}, {false, true}, {false, false}};
    EXPECT_EQ(watcher.boxes, kinds);
    std::vector<std::string> expected;
    for (int row = 0; row < 4; ++row) {
        for (int s = 59; s >= 0; --s) expected.push_back(caption(s));
    }
    EXPECT_EQ(watcher.captions, expected);

    // A second click after the finished run does nothing until the next import.
    sim->clear_exchanges();
    window->按钮_开始发送->click();
    EXPECT_TRUE(sim->service_exchanges().empty());

    // The timeline shows the newest first, the long post as its rendered picture.
    httplib::Client client("127.0.0.1", sim->port());
    auto page = client.Get("/timeline");
    ASSERT_TRUE(page);
    const std::size_t newest = page->body.find("id=\"post-4\"");
    const std::size_t oldest = page->body.find("id=\"post-1\"");
    ASSERT_NE(newest, std::string::npos);
    ASSERT_NE(oldest, std::string::npos);
    EXPECT_LT(newest, oldest);
    EXPECT_NE(page->body.find("<img class=\"long\" src=\"/pic/2.png\""), std::string::npos);
    auto png = client.Get("/pic/2.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png->body.data()),
                                   static_cast<int>(png->body.size()), "PNG"));
    EXPECT_GT(image.height(), 100);
}

TEST_F(EndToEnd, LoginFailsOnAWrongPasswordAndOnAnUnreachableHost) {
    login("wrong");
    EXPECT_EQ(MainWindow::label_text(window->标签5), cp936("登录失败请重试"));
    EXPECT_EQ(sim->signed_in_sessions(), 0);

    open_window("127.0.0.1:" + std::to_string(closed_port()));
    EXPECT_EQ(MainWindow::label_text(window->标签5), cp936("登 录 状 态"));
    login("demo123");
    EXPECT_EQ(MainWindow::label_text(window->标签5), cp936("登录失败请重试"));
}

TEST_F(EndToEnd, LoginImportAndStartClickedDuringAWait) {
    window->按钮_导入数据->click();
    login("demo123");
    window->set_field_text(window->编辑框1, "1");
    sim->clear_exchanges();
    Watcher watcher(*window);
    int countdowns = 0;
    watcher.on_caption = [&](const std::string& now) {
        if (now != caption(30)) return;
        ++countdowns;
        if (countdowns == 1) {
            // Signed out by a failed login: the next post is refused.
            window->set_field_text(window->编辑框_密码, "wrong");
            window->按钮_登录->click();
            window->按钮_开始发送->click();  // ignored: a run is active
        } else if (countdowns == 2) {
            window->set_field_text(window->编辑框_密码, "demo123");
            window->按钮_登录->click();
            window->按钮_导入数据->click();
        }
    };
    window->按钮_开始发送->click();

    // Passes: row 0, row 1 (refused), then the new list's rows 0 and 1.
    std::vector<std::string> statuses;
    for (const auto& p : sim->posts()) statuses.push_back(p.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"第一条 文字 a&b=c", "第一条 文字 a&b=c",
                                                  "带图的微博 你好"}));
    PostList& list = window->post_list;
    EXPECT_EQ(list.get_cell(0, 3), cp936("已发布"));
    EXPECT_EQ(list.get_cell(1, 3), cp936("已发布"));
    EXPECT_EQ(list.get_cell(2, 3), "");
    EXPECT_EQ(list.next_row, 2);
    EXPECT_EQ(MainWindow::label_text(window->标签5), cp936("恭喜你登录成功"));
    const auto ex = sim->service_exchanges();
    std::size_t refused = 0;
    for (const auto& e : ex) refused += e.status == 403 ? 1 : 0;
    EXPECT_EQ(refused, 1u) << "the picture upload made without a sign-in";
    EXPECT_EQ(watcher.captions.back(), caption(0));
}

std::u16string utf16_of(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

// Percent-encodes UTF-8 bytes the way the program's form fields go out.
std::string percent(const std::string& utf8) {
    std::string out;
    char hex[4];
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '-' || b == '.' || std::isalnum(b)) {
            out += ch;
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            out += hex;
        }
    }
    return out;
}

// Replaces the workbook beside the program with one whose rows hold these two text cells.
void write_workbook(const QTemporaryDir& dir, const std::vector<std::array<std::string, 2>>& rows) {
    std::vector<std::u16string> shared = {u"微博内容1", u"微博内容2", u"图片地址", u"发布状态"};
    biff::Stream cells;
    for (unsigned col = 0; col < 4; ++col) biff::label_sst(cells, 0, col, col);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (unsigned col = 0; col < 2; ++col) {
            if (rows[r][col].empty()) continue;
            biff::label_sst(cells, static_cast<unsigned>(r + 1), col,
                            static_cast<unsigned>(shared.size()));
            shared.push_back(utf16_of(rows[r][col]));
        }
    }
    const biff::Bytes book =
        biff::compound_file(biff::workbook({}, shared, {{u"Sheet1", 0, cells}}));
    QFile xls(dir.filePath(QStringLiteral("讯桥发帖.xls")));
    ASSERT_TRUE(xls.open(QIODevice::WriteOnly | QIODevice::Truncate));
    xls.write(reinterpret_cast<const char*>(book.data()), static_cast<qint64>(book.size()));
    xls.close();
}

// A long post as the service rendered it is laid out without splitting a character: every
// line is whole UTF-8, at most 40 bytes in the text, and together they hold exactly the
// row (UTF-8) after the paragraph's indent. Gives the number of lines.
int expect_laid_out(const std::string& rendered, const std::string& row) {
    std::string flat;
    std::size_t start = 0;
    int lines = 0;
    while (start <= rendered.size()) {
        std::size_t end = rendered.find("\r\n", start);
        if (end == std::string::npos) end = rendered.size();
        const std::string line = rendered.substr(start, end - start);
        EXPECT_EQ(ansi_to_utf8(utf8_to_ansi(line)), line) << "line " << lines;
        EXPECT_LE(utf8_to_ansi(line).size(), 40u) << "line " << lines;
        EXPECT_EQ(line.find("\xEF\xBF\xBD"), std::string::npos) << "line " << lines;
        flat += line;
        ++lines;
        start = end + 2;
    }
    EXPECT_EQ(flat.substr(0, 4), "    ");
    EXPECT_EQ(flat.substr(4), row);
    return lines;
}

// Characters outside code page 936 typed into the fields and stored in the workbook reach the
// service as themselves, in the status, the long post and the sign-in, and the timeline
// shows them.
TEST_F(EndToEnd, EmojiRareIdeographsAndAccentedCapitalsArriveExactly) {
    const std::string name = "小明😀";
    const std::string password = "pw👍🏻1";
    const std::string aid = "aid👨‍👩‍👧";
    const std::string first = "早安☀️👍🏻 𠀋 Ä €";
    const std::string second = "👨‍👩‍👧 Ärger 𠀋";
    const std::string long_piece =
        "😀👍🏻👨‍👩‍👧";  // 4 + 8 + 20 bytes in the text
    std::string long_text;
    for (int i = 0; i < 10; ++i) long_text += long_piece;  // 320 bytes: a long post
    sim->set_account(name, password);

    write_workbook(dir, {{first, second}, {long_text, ""}});
    if (HasFatalFailure()) return;

    window->按钮_导入数据->click();
    ASSERT_EQ(window->post_list.row_count, 2);
    window->编辑框_用户名->setText(QString::fromStdString(name));
    window->编辑框_密码->setText(QString::fromStdString(password));
    window->按钮_登录->click();
    EXPECT_EQ(MainWindow::label_text(window->标签5), cp936("恭喜你登录成功"));
    window->编辑框2->setText(QString::fromStdString(aid));
    window->set_field_text(window->编辑框1, "1");
    sim->clear_exchanges();
    window->按钮_开始发送->click();

    const auto ex = publishing();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[0].body, "status=" + percent(first) + " " + percent(second) +
                              "&imgurl=&aid=" + percent(aid) + "&sendtime=");
    const auto posts = sim->posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].status, first + " " + second);
    EXPECT_EQ(posts[0].user, name);
    EXPECT_EQ(posts[0].aid, aid);
    EXPECT_EQ(posts[1].user, name);

    ASSERT_TRUE(posts[1].picture.has_value());
    EXPECT_GE(expect_laid_out(posts[1].picture->text, long_text), 8);

    // The timeline page shows the characters themselves.
    httplib::Client client("127.0.0.1", sim->port());
    auto page = client.Get("/timeline");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("早安☀️👍🏻 𠀋 Ä €"), std::string::npos);
    EXPECT_NE(page->body.find(name), std::string::npos);
    EXPECT_NE(page->body.find(aid), std::string::npos);

    // For the documentation: the timeline as a plain Qt text browser shows it.
    if (const char* shot = std::getenv("PUSHDESK_TIMELINE_SHOT")) {
        QTextBrowser browser;
        browser.resize(760, 560);
        browser.setHtml(
            QString::fromUtf8(page->body.data(), static_cast<qsizetype>(page->body.size())));
        browser.document()->addResource(
            QTextDocument::ImageResource, QUrl(QStringLiteral("/pic/1.png")),
            QImage::fromData(QByteArray::fromStdString(client.Get("/pic/1.png")->body)));
        browser.setHtml(
            QString::fromUtf8(page->body.data(), static_cast<qsizetype>(page->body.size())));
        EXPECT_TRUE(browser.grab().save(QString::fromLocal8Bit(shot)));
    }
}

// The euro sign is the single byte 0x80 in the text: the Chinese after it stays whole in a
// long post and in a text post, and it counts one byte towards the 280 of a long post.
TEST_F(EndToEnd, EuroSignsBeforeChineseArriveCharacterForCharacter) {
    std::string long_text = "100€，后面紧跟汉字。";
    // The numbers shift each euro sign by a byte against the line ends.
    for (int i = 1; i <= 20; ++i) long_text += std::to_string(i * 7) + "€后面紧跟汉字";
    // 139 Chinese characters and two euro signs: 280 bytes, still a text post.
    std::string text_post = "€€";
    for (int i = 0; i < 139; ++i) text_post += "汉";
    ASSERT_GT(cp936(long_text).size(), 280u);
    ASSERT_EQ(cp936(text_post).size(), 280u);
    write_workbook(dir, {{long_text, ""}, {text_post, ""}});
    if (HasFatalFailure()) return;

    window->按钮_导入数据->click();
    ASSERT_EQ(window->post_list.row_count, 2);
    login("demo123");
    window->set_field_text(window->编辑框1, "1");
    sim->clear_exchanges();
    window->按钮_开始发送->click();

    const auto ex = publishing();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[0].target, "/?c=ajax&m=upload_changweibo");
    EXPECT_EQ(ex[1].target, "/?c=upload&m=upload");
    EXPECT_EQ(ex[2].body, "status=" + percent(text_post) + " &imgurl=&aid=&sendtime=");
    const auto posts = sim->posts();
    ASSERT_EQ(posts.size(), 2u);
    ASSERT_TRUE(posts[0].picture.has_value());
    EXPECT_GE(expect_laid_out(posts[0].picture->text, long_text), 3);
    EXPECT_EQ(posts[1].status, text_post + " ");
    EXPECT_FALSE(posts[1].picture.has_value());
}

TEST_F(EndToEnd, ClosingTheWindowDuringAWaitEndsTheRun) {
    window->按钮_导入数据->click();
    login("demo123");
    window->set_field_text(window->编辑框1, "1");
    Watcher watcher(*window);
    watcher.on_caption = [&](const std::string& now) {
        if (now == caption(40)) window->close();
    };
    window->按钮_开始发送->click();
    EXPECT_EQ(sim->posts().size(), 1u);
    EXPECT_EQ(watcher.captions.back(), caption(40));
    EXPECT_EQ(window->post_list.next_row, 1);
}

// A local time as the sheet's send-time column writes it.
std::string sheet_time(std::chrono::system_clock::time_point at) {
    const plan::LocalTime t =
        plan::to_local(std::chrono::floor<std::chrono::seconds>(at), plan::SystemZone());
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000, t.month % 100,
                  t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    return text;
}

// A sheet with a send-time column, run with the wall clock's own seconds: each row goes
// out at its time, a row long past its time is marked and journaled missed (the grace is
// post.ini's), and one whose time cannot be read is marked without a wait.
TEST_F(EndToEnd, SendTimesFromTheSheetAreKeptInRealTime) {
    using std::chrono::seconds;
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("讯桥发帖.xls"))));
    {
        QFile ini(dir.filePath(QStringLiteral("post.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string settings = cp936("[配置名]\r\ntime=1\r\ngrace=5\r\n");
        ini.write(settings.data(), static_cast<qint64>(settings.size()));
    }
    const auto now = std::chrono::system_clock::now();
    const auto first = std::chrono::ceil<seconds>(now) + seconds{5};
    // More than the planner's one-minute gap after the first, and not an interval after it.
    const auto second = first + seconds{64};
    const std::string csv =
        "微博内容1,微博内容2,图片地址,发布状态,发送时间\r\n"
        "过时的一条,,,," +
        sheet_time(now - std::chrono::minutes{10}) + "\r\n第一条,,,," + sheet_time(first) +
        "\r\n第二条,,,," + sheet_time(second) + "\r\n时间写错的一条,,,,明天早上\r\n";
    {
        QFile book(dir.filePath(QStringLiteral("讯桥发帖.csv")));
        ASSERT_TRUE(book.open(QIODevice::WriteOnly));
        book.write(csv.data(), static_cast<qint64>(csv.size()));
    }
    window->按钮_导入数据->click();
    ASSERT_EQ(window->post_list.row_count, 4);
    ASSERT_EQ(send_time_column(window->post_list), 4);
    login("demo123");
    ASSERT_EQ(MainWindow::label_text(window->标签5), cp936("恭喜你登录成功"));
    window->set_field_text(window->编辑框1, "1");
    actions->waiter().set_step_override(std::nullopt);
    sim->clear_exchanges();
    window->按钮_开始发送->click();

    const auto posts = sim->posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].status, "第一条 ");
    EXPECT_EQ(posts[1].status, "第二条 ");
    const auto ms = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // Never before its time, and within the second or so the countdown's steps take.
    EXPECT_GE(ms(posts[0].when - first), 0);
    EXPECT_LE(ms(posts[0].when - first), 1500);
    EXPECT_GE(ms(posts[1].when - second), 0);
    EXPECT_LE(ms(posts[1].when - second), 1500);

    const PostList& list = window->post_list;
    EXPECT_EQ(list.get_cell(0, 3), cp936("已错过"));
    EXPECT_EQ(list.get_cell(1, 3), cp936("已发布"));
    EXPECT_EQ(list.get_cell(2, 3), cp936("已发布"));
    EXPECT_EQ(list.get_cell(3, 3), cp936("时间无效"));
    EXPECT_EQ(list.next_row, 4);

    const auto path = journal::default_path();
    ASSERT_TRUE(path);
    const auto journal = journal::Journal::open(path.path(), nullptr, true);
    ASSERT_NE(journal, nullptr);
    std::map<std::string, journal::Outcome> outcomes;
    for (const auto& record : journal->records()) {
        if (record.attempt.started_ms >= ms(now.time_since_epoch())) {
            outcomes[record.attempt.text1] = record.outcome;
            if (record.outcome == journal::Outcome::missed) {
                EXPECT_EQ(record.attempt.row, 2);
            }
        }
    }
    const std::map<std::string, journal::Outcome> expected = {
        {cp936("过时的一条"), journal::Outcome::missed},
        {cp936("第一条"), journal::Outcome::accepted},
        {cp936("第二条"), journal::Outcome::accepted}};
    EXPECT_EQ(outcomes, expected);
}

}  // namespace
}  // namespace pushdesk

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The sealing key and the cookie file of this run live in a folder of its own, and
    // cookies stay in memory.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    pushdesk::set_cookie_store_path(std::filesystem::path());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
