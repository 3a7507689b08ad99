// The simulator as the tests and the demo rely on it, spoken to with a plain HTTP client.
#include "relay_sim.h"

#include <httplib.h>

#include <cstdio>
#include <fstream>

#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

// Traced: "d" with no '=' gives an empty value, "=v" gives an empty name, '+' becomes a space,
// percent triples decode to raw bytes so three of them form one UTF-8 character, and a cut-off
// "%2" is kept as written.
TEST(RelaySimForm, SplitsAtAmpersandsAndDecodesEachSide) {
    const auto form = relaysim::parse_form("a=1&b=%E4%BD%A0+x&c=&d&e=x%3Dy%26z&=v&g=%2");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", "你 x"}, {"c", ""}, {"d", ""}, {"e", "x=y&z"}, {"", "v"}, {"g", "%2"}};
    EXPECT_EQ(form, expected);
}

// Lines may end in CRLF or LF, and only the first ':' splits, so the second account's password is
// "p:w". The comment, the blank line and the line with no colon are skipped, and a missing file
// returns false.
TEST(RelaySimAccounts, ReadsNamePasswordLinesAndSkipsComments) {
    const std::string path = ::testing::TempDir() + "relay_accounts.txt";
    std::ofstream(path) << "# demo accounts\r\ndemo:demo123\r\n用户:p:w\n\nbroken\n";
    std::map<std::string, std::string> accounts;
    ASSERT_TRUE(relaysim::load_accounts(path, accounts));
    EXPECT_EQ(accounts, (std::map<std::string, std::string>{{"demo", "demo123"}, {"用户", "p:w"}}));
    EXPECT_FALSE(relaysim::load_accounts(path + ".missing", accounts));
    std::remove(path.c_str());
}

// Sends requests with a plain httplib client rather than the service client, so these checks do
// not depend on what the client sends.
TEST_F(ServiceTest, SimulatorSessionsCookiesAndPages) {
    httplib::Client client("127.0.0.1", sim->port());
    const httplib::Headers none;

    auto version = client.Get("/vexo_version.html");
    ASSERT_TRUE(version);
    EXPECT_NE(version->body.find("[版本开始]1.0[版本结束]"), std::string::npos);
    EXPECT_NE(version->get_header_value("Content-Type").find("charset=utf-8"), std::string::npos);

    // Without a cookie the home page lacks the sign-out text, and that text is how a signed-in
    // page is told apart.
    auto home = client.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->body.find("退出登录"), std::string::npos);

    // A session cookie, persistent only when "cookietime" is sent.
    for (bool persistent : {false, true}) {
        std::string form = "action=submit&to=%2F&username=demo&password=demo123";
        if (persistent) form += "&cookietime=2592000";
        auto in = client.Post("/?c=login&m=index_login", form, "application/x-www-form-urlencoded");
        ASSERT_TRUE(in);
        const std::string cookie = in->get_header_value("Set-Cookie");
        EXPECT_EQ(cookie.rfind("relay_session=", 0), 0u);
        EXPECT_EQ(cookie.find("Max-Age=2592000") != std::string::npos, persistent) << cookie;
        // Only the "relay_session=..." pair before the first ';' is sent back, as a browser would
        // do; the cookie attributes stay behind.
        const std::string pair = cookie.substr(0, cookie.find(';'));
        auto signed_in = client.Get("/", {{"Cookie", pair}});
        ASSERT_TRUE(signed_in);
        EXPECT_NE(signed_in->body.find("退出登录"), std::string::npos);
        auto out = client.Get("/?c=login&m=index_logout", {{"Cookie", pair}});
        ASSERT_TRUE(out);
        // Once signed out, the same cookie no longer opens a signed-in page.
        auto after = client.Get("/", {{"Cookie", pair}});
        EXPECT_EQ(after->body.find("退出登录"), std::string::npos);
    }

    // Publishing without a signed-in cookie is refused.
    for (const char* target :
         {"/?c=ajax&m=upload_url_img", "/?c=ajax&m=upload_changweibo", "/?c=upload&m=upload"}) {
        // Each of the three publishing targets must answer 403 when no cookie is sent.
        auto res = client.Post(target, "x=1", "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << target;
    }
    // None of the refused posts was stored.
    EXPECT_TRUE(sim->posts().empty());
}

// Two posts are published in order. The later one must come first on the page, and the markup in
// the first must appear escaped and never raw.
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

// A 50 ms delay on every answer still lets the publish succeed and store its post.
TEST_F(ServiceTest, SimulatorDelaySwitchSlowsAnswersButKeepsThem) {
    login_as_demo();
    sim->set_delay_ms(50);
    fill_posts(posts, {{"slow", "", ""}});
    EXPECT_TRUE(publish_text_post(*ctx, 0));
    EXPECT_EQ(sim->posts().size(), 1u);
}

}  // namespace
}  // namespace pushdesk::testing
