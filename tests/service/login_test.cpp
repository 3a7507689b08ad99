/*
 * Tests how service_login signs in to a relay simulator, and the two helpers it relies on:
 * byte-wise percent encoding of form fields, and reading the status out of a block of response
 * headers. Each fixture test sets the fake window's fields, runs service_login on the shared
 * context, and then checks three things: the exchanges the simulator recorded, the form body that
 * was sent, and the caption the window was given. A login is expected to make three requests in a
 * fixed order. Failures such as a wrong password, a stopped service or dropped connections must
 * end in the failure caption and must not throw. The last test swaps the simulator for a bare
 * httplib server so it can see the Referer that each request carries.
 */
#include <httplib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

// The order each login follows: sign out, post the form, then fetch the home page to see whether
// the sign-in took.
const std::vector<std::string> login_targets = {"GET /?c=login&m=index_logout",
                                                "POST /?c=login&m=index_login", "GET /"};

// Only ASCII letters, digits, '-' and '.' pass through unchanged. Every other byte becomes %XX
// with uppercase hex, including '_', '~', NUL and bytes above 0x7F, and no character set
// conversion happens first.
TEST(PercentEncodeBytes, KeepsOnlyLettersDigitsDashDotAndNeverConverts) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Az09-.", "Az09-."},
        {"a&b=c+d%e f", "a%26b%3Dc%2Bd%25e%20f"},
        {"_~*/:", "%5F%7E%2A%2F%3A"},
        {std::string("\xD3\xC3\xBB\xA7", 4), "%D3%C3%BB%A7"},  // stays code page 936
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_bytes(c.in), c.out) << c.in;
}

// When a redirect and a 403 sit in one header block, the last status line wins. A code of four
// digits, a blank or empty text, or "HTTP/1.1" that does not start a line all give 0.
TEST(ResponseStatus, ReadsTheLastStatusLine) {
    struct Case {
        std::string headers;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 200},
        {"HTTP/1.1 204\r\n\r\n", 204},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n", 500},
        {"HTTP/1.1 302 Found\r\nLocation: /\r\n\r\nHTTP/1.1 403 Forbidden\r\n\r\n", 403},
        {std::string(5000, ' '), 0},
        {"", 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", 0},
        {"X-Note: HTTP/1.1 200 OK\r\n\r\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(response_status(c.headers), c.status) << c.headers;
}

// The body is empty on the sign-out request, and cookietime=2592000 is added only in the pass
// where the remember box is ticked.
TEST_F(ServiceTest, LoginSignsOutSignsInAndChecksTheHomePage) {
    for (bool remember : {false, true}) {
        sim->clear_exchanges();
        window.name = "demo";
        window.pw = "demo123";
        window.remember = remember;
        service_login(*ctx);
        EXPECT_EQ(targets(), login_targets);
        const auto ex = sim->service_exchanges();
        ASSERT_EQ(ex.size(), 3u);
        EXPECT_EQ(ex[0].body, "");
        EXPECT_EQ(ex[1].body, std::string("action=submit&to=%2F&username=demo&password=demo123") +
                                  (remember ? "&cookietime=2592000" : ""));
        EXPECT_TRUE(ex[2].signed_in) << "the sign-in cookie comes back on the home page";
        EXPECT_EQ(window.login_caption, cp936("恭喜你登录成功"));
    }
    // Each login signs the earlier session out first.
    EXPECT_EQ(sim->signed_in_sessions(), 1);
}

// The name is sent as code page 936 bytes, and the password holds every character that has a
// meaning in form syntax, so each must arrive as its own %XX.
TEST_F(ServiceTest, LoginEncodesFieldsByteForByteSoSpecialCharactersArriveAsTyped) {
    window.name = cp936("用户一");
    window.pw = "p&=+% w";
    window.remember = true;
    service_login(*ctx);
    const auto ex = sim->service_exchanges();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[1].body,
              "action=submit&to=%2F&username=%D3%C3%BB%A7%D2%BB&password=p%26%3D%2B%25%20w"
              "&cookietime=2592000");
    EXPECT_EQ(window.login_caption, cp936("恭喜你登录成功"));
}

// With both fields left empty, the form still names username and password, and the simulator turns
// the login away.
TEST_F(ServiceTest, LoginWithEmptyFieldsStillSendsBothFields) {
    service_login(*ctx);
    const auto ex = sim->service_exchanges();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[1].body, "action=submit&to=%2F&username=&password=");
    EXPECT_EQ(window.login_caption, cp936("登录失败请重试"));
}

TEST_F(ServiceTest, WrongPasswordFailsAndLeavesNoSession) {
    login_as_demo();
    window.pw = "demo12";
    service_login(*ctx);
    EXPECT_EQ(targets(), login_targets);
    EXPECT_EQ(window.login_caption, cp936("登录失败请重试"));
    // The sign-out of the failed attempt ended the earlier session.
    EXPECT_EQ(sim->signed_in_sessions(), 0);
}

// The simulator's address is kept after it stops, so every connection is refused. The caption is
// preset to "x" so the test can show it gets overwritten.
TEST_F(ServiceTest, UnreachableServiceFailsQuietly) {
    const std::string host = sim->host();
    sim->stop();
    ctx->service_host = host;
    window.name = "demo";
    window.pw = "demo123";
    window.login_caption = "x";
    service_login(*ctx);
    EXPECT_EQ(window.login_caption, cp936("登录失败请重试"));
}

// All three requests still reach the simulator when it drops connections, and the login ends in
// the failure caption instead of an error.
TEST_F(ServiceTest, DroppedConnectionsFailTheLoginQuietly) {
    sim->set_drop_connections(true);
    window.name = "demo";
    window.pw = "demo123";
    service_login(*ctx);
    EXPECT_EQ(sim->service_exchanges().size(), 3u);
    EXPECT_EQ(window.login_caption, cp936("登录失败请重试"));
}

// Each exchange's own address is its Referer, so the home page check must be asked for by
// the bare host address, not by one ending in "/".
TEST_F(ServiceTest, LoginAddressesReachTheServiceAsTheirReferers) {
    // httplib calls the handler on its own threads, so seen is only touched under the mutex.
    std::mutex mutex;
    std::vector<std::string> seen;  // "METHOD target | Referer"
    httplib::Server server;
    const auto record = [&](const httplib::Request& req, httplib::Response& res) {
        {
            const std::lock_guard lock(mutex);
            seen.push_back(req.method + " " + req.target + " | " + req.get_header_value("Referer"));
        }
        // Every answer carries the sign-out text that the home page check looks for, so this login
        // counts as a success.
        res.set_content("<p>退出登录</p>", "text/html; charset=utf-8");
    };
    server.Get(".*", record);
    server.Post(".*", record);
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });

    const std::string host = "127.0.0.1:" + std::to_string(port);
    ctx->service_host = host;
    // service_login returns after its three requests; the server is stopped and its thread joined
    // before seen is read.
    service_login(*ctx);
    server.stop();
    serving.join();

    const std::string base = "http://" + host;
    const std::vector<std::string> expected = {
        "GET /?c=login&m=index_logout | " + base + "/?c=login&m=index_logout",
        "POST /?c=login&m=index_login | " + base + "/?c=login&m=index_login",
        "GET / | " + base,
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(window.login_caption, cp936("恭喜你登录成功"));
}

}  // namespace
}  // namespace pushdesk::testing
