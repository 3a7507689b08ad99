/*
 * Tests service_login from start to end, mostly against the relay simulator that ServiceTest
 * starts, and once against a plain httplib server that only records requests. Each test fills the
 * fake window's name, password and remember box and runs the login on the shared context. It then
 * compares the method and target of every recorded exchange, the form body, the simulator's count
 * of signed-in sessions, and the caption written to the window. Because each tested login makes
 * the same three requests in order, the failing cases are checked by their caption and not by an
 * exception.
 */
#include <httplib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

const std::vector<std::string> login_targets = {"GET /?c=login&m=index_logout",
                                                "POST /?c=login&m=index_login", "GET /"};

// Each pass clears only the exchange record, not the simulator's sessions. A single open session
// at the end shows that the second pass's sign-out closed the first session.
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

// The expected body shows each code page 936 byte of the name as its own %XX. In the password, &,
// =, +, % and space are escaped, so the form keeps its shape.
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

// An empty form is still sent in full and is refused.
TEST_F(ServiceTest, LoginWithEmptyFieldsStillSendsBothFields) {
    service_login(*ctx);
    const auto ex = sim->service_exchanges();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[1].body, "action=submit&to=%2F&username=&password=");
    EXPECT_EQ(window.login_caption, cp936("登录失败请重试"));
}

// The correct sign-in comes first, so the final count of 0 shows that the failed attempt's opening
// sign-out ended that session.
TEST_F(ServiceTest, WrongPasswordFailsAndLeavesNoSession) {
    login_as_demo();
    window.pw = "demo12";
    service_login(*ctx);
    EXPECT_EQ(targets(), login_targets);
    EXPECT_EQ(window.login_caption, cp936("登录失败请重试"));
    // The sign-out of the failed attempt ended the earlier session.
    EXPECT_EQ(sim->signed_in_sessions(), 0);
}

// The host is read before stop, so the client aims at an address where nothing listens.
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
    // The handler runs on httplib's threads, so seen is guarded by the mutex.
    std::mutex mutex;
    std::vector<std::string> seen;  // "METHOD target | Referer"
    httplib::Server server;
    const auto record = [&](const httplib::Request& req, httplib::Response& res) {
        {
            const std::lock_guard lock(mutex);
            seen.push_back(req.method + " " + req.target + " | " + req.get_header_value("Referer"));
        }
        // The answer includes the sign-out text, so the home page check counts the login as a
        // success.
        res.set_content("<p>退出登录</p>", "text/html; charset=utf-8");
    };
    server.Get(".*", record);
    server.Post(".*", record);
    // The server binds to a free loopback port before listening starts on its own thread, so the
    // port is known before the login begins.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });

    const std::string host = "127.0.0.1:" + std::to_string(port);
    ctx->service_host = host;
    service_login(*ctx);
    // The login has finished its requests, so the server can stop, and the join ensures no handler
    // is still writing to seen.
    server.stop();
    serving.join();

    // The first two Referers are the full addresses of their requests, and the home page's Referer
    // is the bare base with no trailing '/'.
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
