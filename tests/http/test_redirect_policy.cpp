// One rule set for every redirect of a call: the transport's and the engine's own 301
// follow-up obey the same schemes, the same private lines and one budget.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/limits.h"
#include "http/redirect_policy.h"
#include "http/web_request.h"
#include "local_servers.h"
#include "web_request_fixture.h"

namespace pushdesk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The table pins the scheme rule of follow: moves between http and https are allowed in every
// direction except from https down to http. Scheme case is ignored, and a target with no scheme,
// such as "/b", is refused. Each case builds a fresh policy, so the budget check below sees either
// exactly one spend or none.
TEST(RedirectRules, SchemesThatMayBeFollowed) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        bool followed;
    };
    const Case cases[] = {
        {"http to http", "http://h.test/a", "http://w.test/b", true},
        {"http up to https", "http://h.test/a", "https://h.test/a", true},
        {"https to https", "https://h.test/a", "HTTPS://w.test/", true},
        {"https down to http", "https://h.test/a", "http://h.test/a", false},
        {"https down to http, upper case", "HTTPS://h.test/a", "HTTP://h.test/a", false},
        {"to ftp", "http://h.test/a", "ftp://h.test/a", false},
        {"to file", "http://h.test/a", "file:///etc/passwd", false},
        {"to a relative text", "http://h.test/a", "/b", false},
    };
    for (const Case& c : cases) {
        RedirectPolicy policy;
        EXPECT_EQ(policy.follow(c.from, c.to), c.followed) << c.name;
        // A refused move costs nothing: left() drops by one only when follow returned true. With a
        // budget of N, a followed case leaves N-1 and a refused case leaves N.
        EXPECT_EQ(policy.left(), limits::redirects - (c.followed ? 1 : 0)) << c.name;
    }
}

TEST(RedirectRules, PrivateLinesStayWithTheFirstSchemeHostAndPort) {
    RedirectPolicy policy;
    policy.begin("http://H.test:80/a?x=1");
    policy.begin("http://other.test/");  // only the first address counts
    struct Case {
        const char* url;
        bool carried;
    };
    const Case cases[] = {
        {"http://h.test/b", true},   {"http://h.test:80/", true},
        {"HTTP://h.TEST/c#f", true}, {"http://h.test:8080/", false},
        {"https://h.test/", false},  {"https://h.test:80/", false},
        {"http://w.h.test/", false}, {"http://h.test.evil/", false},
        {"ftp://h.test/", false},
    };
    // Scheme case and a fragment do not matter. Another port, https on the same host (even with
    // :80 written out), a subdomain, a host with a longer suffix and another scheme all fail the
    // scheme-host-port match.
    for (const Case& c : cases) EXPECT_EQ(policy.carries_private_lines(c.url), c.carried) << c.url;
}

// The budget belongs to the policy object, not to a single hop: limits::redirects follows succeed
// in a row, the next one is refused, and left() ends at zero.
TEST(RedirectRules, OneBudgetForTheWholeCall) {
    RedirectPolicy policy;
    for (int i = 0; i < limits::redirects; ++i) {
        EXPECT_TRUE(policy.follow("http://h.test/", "http://h.test/")) << i;
    }
    EXPECT_FALSE(policy.follow("http://h.test/", "http://h.test/"));
    EXPECT_EQ(policy.left(), 0);
}

using Redirects = WebRequestTest;

// Every request is answered with a redirect back to the same address.
RawServer::Handler loop_answer(const std::string& status_line) {
    // The handler ignores the request and always answers with the given status line and "Location:
    // /loop", so any follower keeps coming back until its budget runs out.
    return [status_line](RawServer&, int fd, const RecordedRequest&) {
        RawServer::send(fd, http_answer(status_line, "Location: /loop\r\n", "again"));
    };
}

// The three cases are the transport following alone, the engine's own 301 follow-up alone, and a
// 301 chain open to both. In each case the server sees the first request plus limits::redirects
// moves, so the two followers draw on one shared budget instead of each spending its own.
TEST_F(Redirects, ALoopCostsElevenRequestsWhoeverFollowsIt) {
    struct Case {
        const char* name;
        const char* status_line;
        bool no_redirect;
    };
    const Case cases[] = {
        {"301 followed by the transport, then by the engine", "HTTP/1.1 301 Moved Permanently",
         false},
        {"301 followed by the engine alone", "HTTP/1.1 301 Moved Permanently", true},
        {"302 followed by the transport", "HTTP/1.1 302 Found", false},
    };
    for (const Case& c : cases) {
        RawServer server(loop_answer(c.status_line));
        WebRequestArgs args = get(server.url("/loop"));
        args.no_redirect = c.no_redirect;
        EXPECT_EQ(web_request(args), "again") << c.name;
        // With a budget of 10 this is 11 requests. The last answer is still a redirect, and it is
        // the one reported: its body "again" is returned and raw_headers opens with its status
        // line.
        EXPECT_EQ(server.request_count(), 1u + limits::redirects) << c.name;
        EXPECT_TRUE(args.raw_headers.starts_with(c.status_line)) << c.name;
    }
}

// Cookie and Referer lines go only to the first scheme, host and port, while a caller's other
// extra line (X-Kept) travels on every hop. The same expectations hold for the transport's 302 and
// for the engine's 301 follow-up.
TEST_F(Redirects, CookieAndRefererLinesGoOnlyToTheAddressFirstAsked) {
    struct Case {
        const char* name;
        const char* status_line;
        bool no_redirect;
        bool elsewhere;  // the move leads to another port
    };
    const Case cases[] = {
        {"transport, another port", "HTTP/1.1 302 Found", false, true},
        {"transport, same origin", "HTTP/1.1 302 Found", false, false},
        {"engine's 301 follow-up, another port", "HTTP/1.1 301 Moved Permanently", true, true},
        {"engine's 301 follow-up, same origin", "HTTP/1.1 301 Moved Permanently", true, false},
    };
    for (const Case& c : cases) {
        RawServer other(fixed_answer(http_answer("HTTP/1.1 200 OK", "", "there")));
        std::string target;
        // The handler captures target by reference and reads it per request. Target is assigned
        // after both servers exist, because the Location must name a port that is known only once
        // a server is running.
        RawServer first([&](RawServer&, int fd, const RecordedRequest& request) {
            const bool start = request.request_line().starts_with("GET /start");
            RawServer::send(fd, start
                                    ? http_answer(c.status_line, "Location: " + target + "\r\n", "")
                                    : http_answer("HTTP/1.1 200 OK", "", "there"));
        });
        target = c.elsewhere ? other.url("/next") : first.url("/next");
        WebRequestArgs args = get(first.url("/start"));
        args.no_redirect = c.no_redirect;
        args.cookies = "secret=1";
        args.extra_headers = "X-Kept: yes";
        EXPECT_EQ(web_request(args), "there") << c.name;

        // The first request always carries the caller's cookie text and a Referer equal to the
        // start address.
        const RecordedRequest asked = first.requests().at(0);
        EXPECT_THAT(asked.values("Cookie"), ElementsAre("secret=1")) << c.name;
        EXPECT_THAT(asked.values("Referer"), ElementsAre(first.url("/start"))) << c.name;
        // When the move stays on the first server, its list begins with the /start request;
        // erasing it leaves only the moved request to check.
        std::vector<RecordedRequest> moved = c.elsewhere ? other.requests() : first.requests();
        if (!c.elsewhere) moved.erase(moved.begin());
        ASSERT_EQ(moved.size(), 1u) << c.name;
        EXPECT_EQ(moved[0].request_line(), "GET /next HTTP/1.1") << c.name;
        EXPECT_THAT(moved[0].values("X-Kept"), ElementsAre("yes")) << c.name;
        if (c.elsewhere) {
            EXPECT_THAT(moved[0].values("Cookie"), IsEmpty()) << c.name;
            EXPECT_THAT(moved[0].values("Referer"), IsEmpty()) << c.name;
        } else {
            // Only non-emptiness is checked here, because the engine's follow-up adds a second
            // Cookie line with the merged text while the transport sends one, so the exact list
            // differs by follower.
            EXPECT_FALSE(moved[0].values("Cookie").empty()) << c.name;
            EXPECT_THAT(moved[0].values("Referer"), ElementsAre(first.url("/start"))) << c.name;
        }
    }
}

// A Location with the ftp scheme is followed by neither follower: the server gets a single
// request, and the 301's body "stay" and its status are reported.
TEST_F(Redirects, OtherSchemesAreNeverFollowed) {
    for (const bool no_redirect : {false, true}) {
        RawServer server(fixed_answer(http_answer("HTTP/1.1 301 Moved Permanently",
                                                  "Location: ftp://127.0.0.1/x\r\n", "stay")));
        WebRequestArgs args = get(server.url("/a"));
        args.no_redirect = no_redirect;
        EXPECT_EQ(web_request(args), "stay") << no_redirect;
        EXPECT_EQ(server.request_count(), 1u) << no_redirect;
        EXPECT_EQ(args.status, 301) << no_redirect;
    }
}

// An https server the engine trusts for the test, answering /start with a move.
class SecureMoves : public WebRequestTest {
  protected:
    // The base SetUp runs first, then the test certificate is trusted so the self-signed https
    // servers pass verification.
    void SetUp() override {
        WebRequestTest::SetUp();
        set_extra_trusted_certificates(data + "/selfsigned-cert.pem");
    }
    // The extra trust is reset before the base TearDown, so later tests such as
    // Https.ServerCertificateIsVerified reject the certificate again.
    void TearDown() override {
        set_extra_trusted_certificates(std::nullopt);
        WebRequestTest::TearDown();
    }

    // Builds an https server whose /start answers with a redirect of the given status to target
    // and the body "held". Its /next echoes the Referer it received, so a test can see whether one
    // was sent. The target is moved into the handler's capture.
    std::unique_ptr<HttpServer> secure_server(int status, std::string target) {
        return std::make_unique<HttpServer>(
            [status, target = std::move(target)](httplib::Server& s) {
                s.Get("/start", [=](const httplib::Request&, httplib::Response& r) {
                    r.set_redirect(target, status);
                    r.set_content("held", "text/plain");
                });
                s.Get("/next", [](const httplib::Request& q, httplib::Response& r) {
                    r.set_content("secure next " + q.get_header_value("Referer"), "text/plain");
                });
            },
            std::make_unique<httplib::SSLServer>((data + "/selfsigned-cert.pem").c_str(),
                                                 (data + "/selfsigned-key.pem").c_str()));
    }

    static std::string secure_url(const HttpServer& server, const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    const std::string data = PUSHDESK_HTTP_TEST_DATA;
};

// Whether the engine or the transport (301 or 302) would follow, an https-to-http move is refused.
// The caller gets the redirect's body "held" and its status, and the plain server receives no
// request.
TEST_F(SecureMoves, NeverFromHttpsDownToHttpWhoeverFollows) {
    struct Case {
        const char* name;
        int status;
        bool no_redirect;
    };
    const Case cases[] = {
        {"engine's 301 follow-up", 301, true},
        {"transport, 301", 301, false},
        {"transport, 302", 302, false},
    };
    for (const Case& c : cases) {
        RawServer plain(fixed_answer(http_answer("HTTP/1.1 200 OK", "", "plain")));
        const auto secure = secure_server(c.status, plain.url("/next"));
        WebRequestArgs args = get(secure_url(*secure, "/start"));
        args.no_redirect = c.no_redirect;
        EXPECT_EQ(web_request(args), "held") << c.name;
        EXPECT_EQ(args.status, c.status) << c.name;
        EXPECT_EQ(plain.request_count(), 0u) << c.name;
    }
}

// An absolute https target on another port is followed by either follower. "secure next " with
// nothing after the space shows the target received no Referer. The target is built once outside
// the loop; its own /start is never requested.
TEST_F(SecureMoves, HttpsToHttpsIsFollowedWithoutTheRefererElsewhere) {
    const auto target = secure_server(302, "/next");
    for (const bool no_redirect : {false, true}) {
        const auto first = secure_server(301, secure_url(*target, "/next"));
        WebRequestArgs args = get(secure_url(*first, "/start"));
        args.no_redirect = no_redirect;
        EXPECT_EQ(web_request(args), "secure next ") << no_redirect;
        EXPECT_EQ(args.status, 200) << no_redirect;
    }
}

}  // namespace
}  // namespace pushdesk::testing
