// The simulator as the tests and the demo rely on it, spoken to with a plain HTTP client.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "relay_sim.h"
#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

// Splits on &, then decodes key and value: + becomes a space, escapes become bytes, an encoded &
// or = stays inside the value, a part without = gets an empty value, a leading = an empty key, and
// a truncated escape like %2 is kept as written.
TEST(RelaySimForm, SplitsAtAmpersandsAndDecodesEachSide) {
    const auto form = relaysim::parse_form("a=1&b=%E4%BD%A0+x&c=&d&e=x%3Dy%26z&=v&g=%2");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", "你 x"}, {"c", ""}, {"d", ""}, {"e", "x=y&z"}, {"", "v"}, {"g", "%2"}};
    EXPECT_EQ(form, expected);
}

// The text is route:kind, then optional count and Retry-After. Unavailable becomes busy with 503,
// other kinds take 429, and a missing count gives -1, which later cases use for a fault that never
// runs out. The Retry-After may itself contain colons, as the date case shows.
TEST(RelaySimFaults, ReadFromTheCommandLineForm) {
    using Kind = relaysim::RouteFault::Kind;
    struct Case {
        const char* text;
        bool ok;
        const char* route;
        Kind kind;
        int count, status;
        std::optional<std::string> retry_after;
    };
    const Case cases[] = {
        {"status:busy:2:30", true, "status", Kind::busy, 2, 429, "30"},
        {"picture:unavailable", true, "picture", Kind::busy, -1, 503, std::nullopt},
        {"long:stall:1", true, "long", Kind::stall, 1, 429, std::nullopt},
        {"login:reset", true, "login", Kind::reset, -1, 429, std::nullopt},
        {"home:close:3", true, "home", Kind::close, 3, 429, std::nullopt},
        {"status:busy:1:Tue, 02 Jan 2024 03:04:15 GMT", true, "status", Kind::busy, 1, 429,
         "Tue, 02 Jan 2024 03:04:15 GMT"},
        {"status:stall:1:30", false, "", Kind::none, 0, 0, {}},
        {"timeline:busy", false, "", Kind::none, 0, 0, {}},
        {"status:slow", false, "", Kind::none, 0, 0, {}},
        {"status:busy:x", false, "", Kind::none, 0, 0, {}},
        {"status", false, "", Kind::none, 0, 0, {}},
    };
    for (const Case& c : cases) {
        const auto parsed = relaysim::parse_fault(c.text);
        // ASSERT stops at the first case whose success differs, since its field checks would then
        // be meaningless.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->first, c.route) << c.text;
        EXPECT_EQ(parsed->second.kind, c.kind) << c.text;
        EXPECT_EQ(parsed->second.count, c.count) << c.text;
        EXPECT_EQ(parsed->second.status, c.status) << c.text;
        EXPECT_EQ(parsed->second.retry_after, c.retry_after) << c.text;
    }
}

// Lines split at the first colon, so a password may contain colons. CRLF endings and non-ASCII
// names are read, while # comments, blank lines and a line without a colon add nothing. A missing
// file returns false.
TEST(RelaySimAccounts, ReadsNamePasswordLinesAndSkipsComments) {
    const std::string path = ::testing::TempDir() + "relay_accounts.txt";
    std::ofstream(path) << "# demo accounts\r\ndemo:demo123\r\n用户:p:w\n\nbroken\n";
    std::map<std::string, std::string> accounts;
    ASSERT_TRUE(relaysim::load_accounts(path, accounts));
    EXPECT_EQ(accounts, (std::map<std::string, std::string>{{"demo", "demo123"}, {"用户", "p:w"}}));
    EXPECT_FALSE(relaysim::load_accounts(path + ".missing", accounts));
    std::remove(path.c_str());
}

// A plain client carries the cookie by hand. The home page shows the sign-out text only while a
// session is signed in, which the checks below use as the signed-in marker.
TEST_F(ServiceTest, SimulatorSessionsCookiesAndPages) {
    httplib::Client client("127.0.0.1", sim->port());
    const httplib::Headers none;

    auto version = client.Get("/vexo_version.html");
    ASSERT_TRUE(version);
    EXPECT_NE(version->body.find("[版本开始]1.0[版本结束]"), std::string::npos);
    // The version page must carry the version markers and declare UTF-8.
    EXPECT_NE(version->get_header_value("Content-Type").find("charset=utf-8"), std::string::npos);

    auto home = client.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->body.find("退出登录"), std::string::npos);

    // A session cookie, persistent only when "cookietime" is sent.
    for (bool persistent : {false, true}) {
        std::string form = "action=submit&to=%2F&username=demo&password=demo123";
        // cookietime asks for a persistent cookie; Set-Cookie must then carry the same Max-Age,
        // and without it must have none.
        if (persistent) form += "&cookietime=2592000";
        auto in = client.Post("/?c=login&m=index_login", form, "application/x-www-form-urlencoded");
        ASSERT_TRUE(in);
        const std::string cookie = in->get_header_value("Set-Cookie");
        EXPECT_EQ(cookie.rfind("relay_session=", 0), 0u);
        EXPECT_EQ(cookie.find("Max-Age=2592000") != std::string::npos, persistent) << cookie;
        // Only the name=value pair before the first ; is sent back.
        const std::string pair = cookie.substr(0, cookie.find(';'));
        auto signed_in = client.Get("/", {{"Cookie", pair}});
        ASSERT_TRUE(signed_in);
        EXPECT_NE(signed_in->body.find("退出登录"), std::string::npos);
        auto out = client.Get("/?c=login&m=index_logout", {{"Cookie", pair}});
        ASSERT_TRUE(out);
        // The same cookie no longer signs in after logout, so the session ends on the simulator's
        // side, not only in the client.
        auto after = client.Get("/", {{"Cookie", pair}});
        EXPECT_EQ(after->body.find("退出登录"), std::string::npos);
    }

    // Publishing without a signed-in cookie is refused.
    for (const char* target :
         {"/?c=ajax&m=upload_url_img", "/?c=ajax&m=upload_changweibo", "/?c=upload&m=upload"}) {
        auto res = client.Post(target, "x=1", "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << target;
    }
    EXPECT_TRUE(sim->posts().empty());
}

// The later post must come first in the page, and the first post's markup must appear only
// HTML-escaped.
TEST_F(ServiceTest, SimulatorTimelineShowsNewestFirstAndEscapesText) {
    login_as_demo();
    fill_posts(posts, {{"<b>first</b>", "", ""}, {"second", "", ""}});
    publish_text_post(*ctx, 0);
    publish_text_post(*ctx, 1);
    const std::string page = sim->timeline_page();
    const std::size_t second = page.find("second");
    const std::size_t first = page.find("&lt;b&gt;first&lt;/b&gt;");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(second, first);
    EXPECT_EQ(page.find("<b>first"), std::string::npos);
}

TEST_F(ServiceTest, SimulatorBusySwitchAnswersItsCountThenServesAgain) {
    login_as_demo();
    // Count 2: two 429 answers carrying Retry-After: 30, then the identical third request is
    // served. web_request is called directly, so no retry logic sends anything in between.
    sim->set_fault("status", {relaysim::RouteFault::Kind::busy, 2, 429, "30"});
    for (const int expected : {429, 429, 200}) {
        WebRequestArgs args;
        args.url = "http://" + sim->host() + "/?c=upload&m=upload";
        args.method = 1;
        args.body_text = "status=x&imgurl=&aid=&sendtime=";
        web_request(args);
        EXPECT_EQ(args.status, expected);
        if (expected == 429) {
            EXPECT_NE(args.raw_headers.find("Retry-After: 30\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(sim->posts().size(), 1u) << "a busy answer publishes nothing";
    // Other routes are not touched.
    EXPECT_EQ(sim->service_exchanges().size(), 3u);
}

// A 50 ms delay on each answer must not make a publish fail.
TEST_F(ServiceTest, SimulatorDelaySwitchSlowsAnswersButKeepsThem) {
    login_as_demo();
    sim->set_delay_ms(50);
    fill_posts(posts, {{"slow", "", ""}});
    EXPECT_TRUE(publish_text_post(*ctx, 0));
    EXPECT_EQ(sim->posts().size(), 1u);
}

// The slow route holds only the status answer, and a stopping simulator lets it go.
TEST_F(ServiceTest, SimulatorStatusDelayHoldsOnlyTheStatusAnswer) {
    using namespace std::chrono_literals;
    // The status answer is held for a minute while the client would wait 120 s, so the slow thread
    // returns only once the simulator lets the answer go.
    sim->set_status_delay_ms(60000);
    std::thread slow([host = sim->host()] {
        httplib::Client client("http://" + host);
        client.set_read_timeout(120s);
        client.Post("/?c=upload&m=upload", "status=x", "application/x-www-form-urlencoded");
    });
    httplib::Client client("http://" + sim->host());
    const auto home = client.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim->service_exchanges().size(), 1u) << "the status answer is still held";
    const auto before_stop = std::chrono::steady_clock::now();
    sim->stop();
    slow.join();
    // The join finishing within 10 s shows stop cut the 60 s hold short.
    EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 10s);
}

// A long post of some thousand characters used to be refused (413) by the simulator.
TEST_F(ServiceTest, SimulatorTakesLongPostsAndFormsUpToFourMebibytes) {
    login_as_demo();
    std::string text;
    // 3000 CP936 characters; each is three bytes in UTF-8, hence the 9000-byte floor below.
    for (int i = 0; i < 3000; ++i) text += cp936("长");
    fill_posts(posts, {{text, "", ""}});
    EXPECT_TRUE(publish_long_post(*ctx, 0));
    ASSERT_EQ(sim->posts().size(), 1u);
    ASSERT_TRUE(sim->posts()[0].picture);
    EXPECT_EQ(sim->posts()[0].picture->kind, relaysim::Picture::Kind::rendered);
    EXPECT_GE(sim->posts()[0].picture->text.size(), 3000u * 3);  // all 3,000 characters

    httplib::Client client("127.0.0.1", sim->port());
    const std::string head = "action=submit&username=demo&password=demo123&pad=";
    // Builds a sign-in form of exactly size bytes by padding with x; size must not be below
    // head.size().
    const auto form = [&](std::size_t size) { return head + std::string(size - head.size(), 'x'); };
    auto at_limit = client.Post("/?c=login&m=index_login", form(relaysim::form_size_limit),
                                "application/x-www-form-urlencoded");
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 200);
    EXPECT_NE(at_limit->get_header_value("Set-Cookie").find("relay_session="), std::string::npos);
    auto over = client.Post("/?c=login&m=index_login", form(relaysim::form_size_limit + 1),
                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
}

// Twenty clients that send their request a byte at a time must not keep an ordinary
// client waiting: it is answered within a second.
TEST_F(ServiceTest, SimulatorServesAClientWhileSlowOnesAreConnected) {
    // Each socket sends a request line and an unfinished header, then gets one more byte every 200
    // ms, so all twenty connections stay open mid-header.
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(sim->port()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE in the test process.
        ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(start.size()));
        slow.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        while (!stop) {
            for (int fd : slow) ::send(fd, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them are being read

    httplib::Client client("127.0.0.1", sim->port());
    // One-second timeouts make the GET fail rather than wait if the slow clients hold the server.
    client.set_connection_timeout(std::chrono::seconds(1));
    client.set_read_timeout(std::chrono::seconds(1));
    client.set_write_timeout(std::chrono::seconds(1));
    auto page = client.Get("/vexo_version.html");
    const bool served = page && page->status == 200;

    // The drip thread is stopped and joined before the sockets it writes to are closed.
    stop = true;
    drip.join();
    for (int fd : slow) ::close(fd);
    EXPECT_TRUE(served) << (page ? "status " + std::to_string(page->status)
                                 : httplib::to_string(page.error()));
}

}  // namespace
}  // namespace pushdesk::testing
