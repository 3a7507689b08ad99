// The process-wide cookie store: kept across requests, switched off by a cookie text of
// the caller's, and its persistent cookies saved for the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http/web_request.h"
#include "local_servers.h"
#include "scoped_env.h"
#include "web_request_fixture.h"

namespace pushdesk::testing {
namespace {

// Reads the whole file as raw bytes, so the tab-separated saved lines can be searched exactly as
// written.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Each test gets one local server with three routes: /set answers with two cookies, /drop expires
// one of them, and /echo sends back the Cookie header it received, so a test sees exactly what the
// engine attached.
class CookieStore : public WebRequestTest {
  protected:
    CookieStore()
        : server_([](httplib::Server& s) {
              s.Get("/set", [](const httplib::Request&, httplib::Response& r) {
                  r.set_header("Set-Cookie", "sess=1; Path=/");
                  // A second Set-Cookie line in the same answer: keep carries Max-Age=3600 and so
                  // outlives the session, while sess has no lifetime and is a session cookie.
                  r.headers.emplace("Set-Cookie", "keep=2; Path=/; Max-Age=3600");
                  r.set_content("set", "text/plain");
              });
              s.Get("/drop", [](const httplib::Request&, httplib::Response& r) {
                  // An empty value with Max-Age=0 tells the client to forget keep.
                  r.set_header("Set-Cookie", "keep=; Path=/; Max-Age=0");
                  r.set_content("dropped", "text/plain");
              });
              s.Get("/echo", [](const httplib::Request& q, httplib::Response& r) {
                  // With no Cookie header the echoed body is empty, which is what the tests
                  // compare with "".
                  r.set_content(q.get_header_value("Cookie"), "text/plain");
              });
          }) {}

    // Leaving cookies empty lets the process-wide store supply and collect cookies; any text, even
    // an empty string, is the caller's own, and the store is bypassed for that call.
    std::string fetch(const std::string& path, std::optional<std::string> cookies = {}) {
        WebRequestArgs args = get(server_.url(path));
        args.cookies = std::move(cookies);
        return web_request(args);
    }

    HttpServer server_;
};

TEST_F(CookieStore, KeepsServerCookiesForLaterRequests) {
    EXPECT_EQ(fetch("/echo"), "");
    EXPECT_EQ(fetch("/set"), "set");
    const std::string sent = fetch("/echo");
    EXPECT_THAT(sent, ::testing::HasSubstr("sess=1"));
    EXPECT_THAT(sent, ::testing::HasSubstr("keep=2"));
}

TEST_F(CookieStore, CallersCookieTextNeitherReadsNorWritesIt) {
    // The empty string still counts as the caller's text: the cookies /set returns are not
    // collected and no file is written.
    EXPECT_EQ(fetch("/set", std::string()), "set");
    EXPECT_EQ(fetch("/echo"), "") << "cookies set while the store was off were kept";
    EXPECT_FALSE(std::filesystem::exists(cookie_file()));

    // Once the store holds cookies, a caller's text replaces them entirely, so an empty text sends
    // nothing from the store and "mine=1" goes out alone.
    fetch("/set");
    EXPECT_EQ(fetch("/echo", std::string()), "");
    EXPECT_EQ(fetch("/echo", std::string("mine=1")), "mine=1");
}

TEST_F(CookieStore, PersistentCookiesSurviveARestartAndSessionOnesDoNot) {
    fetch("/set");
    ASSERT_TRUE(std::filesystem::exists(cookie_file()));
    // Masking with 0777 drops the file-type bits of st_mode and leaves only the permission bits.
    struct stat info {};
    ASSERT_EQ(::stat(cookie_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(cookie_file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string saved = read_file(cookie_file());
    // Only the persistent cookie is saved, as a tab-separated line with its name and then its
    // value; the session cookie sess is not written.
    EXPECT_THAT(saved, ::testing::HasSubstr("\tkeep\t2"));
    EXPECT_THAT(saved, ::testing::Not(::testing::HasSubstr("sess")));
    // Replaced by rename: no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cookie_file().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // Setting the path again reloads from the file, so the in-memory session cookie is gone and
    // only keep=2 is sent.
    set_cookie_store_path(cookie_file());  // as at the next start
    EXPECT_EQ(fetch("/echo"), "keep=2");

    // The expiry from /drop rewrites the file without keep, so a reload sends nothing.
    fetch("/drop");
    EXPECT_THAT(read_file(cookie_file()), ::testing::Not(::testing::HasSubstr("keep")));
    set_cookie_store_path(cookie_file());
    EXPECT_EQ(fetch("/echo"), "");
}

TEST_F(CookieStore, DamagedLinesInTheFileAreSkipped) {
    std::filesystem::create_directories(cookie_file().parent_path());
    // Fields are tab-separated as in the Netscape cookie file: domain, subdomain flag, path,
    // secure flag, expiry, name and value. The comment line, the line without tabs and the line
    // with a non-numeric expiry are skipped.
    std::ofstream(cookie_file()) << "# Netscape HTTP Cookie File\n"
                                 << "garbage line\n"
                                 << "127.0.0.1\tFALSE\t/\tFALSE\tnot-a-number\tbad\t1\n"
                                 << "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tgood\tyes\n";
    set_cookie_store_path(cookie_file());
    EXPECT_EQ(fetch("/echo"), "good=yes");
}

TEST_F(CookieStore, EmptyPathKeepsCookiesInMemoryOnly) {
    // An empty path keeps the store working in memory without reading or writing a file.
    set_cookie_store_path(std::filesystem::path());
    fetch("/set");
    EXPECT_THAT(fetch("/echo"), ::testing::HasSubstr("keep=2"));
    EXPECT_FALSE(std::filesystem::exists(cookie_file()));
}

// The file's default place follows the user-folder rule; with no such folder the cookies
// stay in memory and no file appears relative to where the program runs.
TEST_F(CookieStore, DefaultFileFollowsTheUserFolderRule) {
    {
        const ScopedEnv data("XDG_DATA_HOME", (folder_ / "xdg").string());
        EXPECT_EQ(default_cookie_store_path().path(), folder_ / "xdg" / "pushdesk" / "cookies.txt");
    }
    // With no XDG_DATA_HOME and a relative HOME, no default file can be named, and the error says
    // why.
    const ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv relative_home("HOME", "relative-home");
    const UserPath none = default_cookie_store_path();
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("HOME is not an absolute path"), std::string::npos) << none.error();

    // A null path behaves like the empty one: cookies still travel, the stored path reads back
    // empty, and nothing is created under the relative HOME.
    set_cookie_store_path(std::nullopt);
    fetch("/set");
    EXPECT_THAT(fetch("/echo"), ::testing::HasSubstr("keep=2"));
    EXPECT_EQ(cookie_store_path(), std::filesystem::path());
    EXPECT_FALSE(std::filesystem::exists("relative-home"));
}

}  // namespace
}  // namespace pushdesk::testing
