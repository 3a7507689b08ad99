// The request engine against real servers on 127.0.0.1: what it sends, what it reads out
// of the answer, and the redirects it follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/web_request.h"
#include "http/web_response.h"
#include "local_servers.h"
#include "web_request_fixture.h"

namespace pushdesk::testing {
namespace {

using ::testing::ElementsAre;

// A complete 200 answer with the body "ok", served unchanged to every request by fixed_answer.
const std::string ok_answer = http_answer("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", "ok");

using RequestHeaders = WebRequestTest;

// Even with an empty header text on a GET, the engine adds a Referer equal to the request address,
// Accept, Accept-Language and a form Content-Type. It writes the completed text back into
// args.extra_headers in that order. No Cookie or Expect line is sent, and the body is empty.
TEST_F(RequestHeaders, EmptyHeaderTextGetsTheDefaultLinesOnAGetToo) {
    RawServer server(fixed_answer(ok_answer));
    WebRequestArgs args = get(server.url("/p?q=1"));
    EXPECT_EQ(web_request(args), "ok");

    EXPECT_EQ(args.extra_headers, "Referer: " + server.url("/p?q=1") +
                                      "\r\nAccept: */*\r\nAccept-Language: zh-cn"
                                      "\r\nContent-Type: application/x-www-form-urlencoded");
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest sent = server.requests()[0];
    EXPECT_EQ(sent.request_line(), "GET /p?q=1 HTTP/1.1");
    EXPECT_THAT(sent.values("Referer"), ElementsAre(server.url("/p?q=1")));
    EXPECT_THAT(sent.values("Accept"), ElementsAre("*/*"));
    EXPECT_THAT(sent.values("Accept-Language"), ElementsAre("zh-cn"));
    EXPECT_THAT(sent.values("Content-Type"), ElementsAre("application/x-www-form-urlencoded"));
    EXPECT_THAT(sent.values("User-Agent"), ElementsAre(default_user_agent));
    EXPECT_TRUE(sent.values("Cookie").empty());
    EXPECT_TRUE(sent.values("Expect").empty());
    EXPECT_TRUE(sent.body.empty());
}

TEST_F(RequestHeaders, CallersLinesDecideWhatIsAdded) {
    struct Case {
        const char* name;
        std::string extra;
        std::optional<std::string> cookies;
        std::string expected_extra;  // "{url}" stands for the address
        std::vector<std::string> referers, agents, accepts, cookie_lines;
    };
    const std::string tail =
        "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded";
    const std::vector<Case> cases = {
        {"lower-case referer gets a second one",
         "referer: x",
         std::nullopt,
         "referer: x\r\nReferer: {url}\r\nAccept: */*" + tail,
         {"x", "{url}"},
         {default_user_agent},
         {"*/*"},
         {}},
        {"agent line in any case sets the agent",
         "user-agent: X\r\nAccept: a",
         std::nullopt,
         "user-agent: X\r\nAccept: a\r\nReferer: {url}" + tail,
         {"{url}"},
         {"X"},
         {"a"},
         {}},
        {"agent as the only line",
         "User-Agent: X",
         std::nullopt,
         "User-Agent: X\r\nReferer: {url}\r\nAccept: */*" + tail,
         {"{url}"},
         {"X"},
         {"*/*"},
         {}},
        {"cookie text sent as a Cookie line",
         "",
         std::string("a=1; b=2"),
         "Referer: {url}\r\nAccept: */*" + tail + "\r\nCookie: a=1; b=2",
         {"{url}"},
         {default_user_agent},
         {"*/*"},
         {"a=1; b=2"}},
        {"empty cookie text sends no Cookie line",
         "",
         std::string(),
         "Referer: {url}\r\nAccept: */*" + tail,
         {"{url}"},
         {default_user_agent},
         {"*/*"},
         {}},
    };
    for (const Case& c : cases) {
        RawServer server(fixed_answer(ok_answer));
        const std::string url = server.url("/h");
        auto fill = [&](std::string text) {
            // Every "{url}" is replaced by the server's address, which is known only after the
            // server has started.
            for (std::size_t at; (at = text.find("{url}")) != std::string::npos;) {
                text.replace(at, 5, url);
            }
            return text;
        };
        auto fill_all = [&](std::vector<std::string> texts) {
            for (std::string& text : texts) text = fill(text);
            return texts;
        };
        WebRequestArgs args = get(url);
        args.extra_headers = c.extra;
        args.cookies = c.cookies;
        // The body is not checked; only what reached the server and what was written back into
        // args matter.
        web_request(args);
        EXPECT_EQ(args.extra_headers, fill(c.expected_extra)) << c.name;
        ASSERT_EQ(server.request_count(), 1u) << c.name;
        const RecordedRequest sent = server.requests()[0];
        EXPECT_EQ(sent.values("Referer"), fill_all(c.referers)) << c.name;
        EXPECT_EQ(sent.values("User-Agent"), c.agents) << c.name;
        EXPECT_EQ(sent.values("Accept"), c.accepts) << c.name;
        EXPECT_EQ(sent.values("Cookie"), c.cookie_lines) << c.name;
    }
}

// method 1 sends a POST, as in the body tests. A caller's Content-Type keeps the form default out,
// so exactly one Content-Type line is sent.
TEST_F(RequestHeaders, CallersContentTypeReplacesTheDefault) {
    RawServer server(fixed_answer(ok_answer));
    WebRequestArgs args = get(server.url());
    args.method = 1;
    args.body_text = "{}";
    args.extra_headers = "Content-Type: application/json";
    web_request(args);
    EXPECT_THAT(server.requests().at(0).values("Content-Type"), ElementsAre("application/json"));
}

using RequestBodies = WebRequestTest;

// A POST sends body_bytes if they are non-empty, otherwise body_text, and copies body_text into
// empty body_bytes. A GET sends no body and leaves body_bytes as it was.
TEST_F(RequestBodies, PostSendsBodyBytesElseBodyTextAndGetSendsNone) {
    struct Case {
        const char* name;
        int method;
        std::string body_text, body_bytes;
        std::string line, sent, body_bytes_after;
    };
    // The explicit length of 5 keeps the NUL and the bytes after it. Sending all five proves the
    // body is not cut at the NUL.
    const std::string with_nul("a\0b=1", 5);
    const Case cases[] = {
        {"bytes win over text", 1, "t=1", with_nul, "POST / HTTP/1.1", with_nul, with_nul},
        {"text fills empty bytes", 1, "name=%E4%B8%AD&pw=x", "", "POST / HTTP/1.1",
         "name=%E4%B8%AD&pw=x", "name=%E4%B8%AD&pw=x"},
        {"both empty: empty body", 1, "", "", "POST / HTTP/1.1", "", ""},
        {"get sends nothing", 0, "t=1", "b=2", "GET / HTTP/1.1", "", "b=2"},
    };
    for (const Case& c : cases) {
        RawServer server(fixed_answer(ok_answer));
        WebRequestArgs args = get(server.url());
        args.method = c.method;
        args.body_text = c.body_text;
        args.body_bytes = c.body_bytes;
        EXPECT_EQ(web_request(args), "ok") << c.name;
        const RecordedRequest sent = server.requests().at(0);
        EXPECT_EQ(sent.request_line(), c.line) << c.name;
        EXPECT_EQ(sent.body, c.sent) << c.name;
        EXPECT_EQ(args.body_bytes, c.body_bytes_after) << c.name;
        // Every POST carries a Content-Length equal to the bytes sent, including "0" for an empty
        // body.
        if (c.method == 1) {
            EXPECT_THAT(sent.values("Content-Length"), ElementsAre(std::to_string(c.sent.size())))
                << c.name;
        }
    }
}

using AnswerScan = WebRequestTest;

// raw_headers is the final answer's header block verbatim. location takes the Location line,
// ignoring Content-Location, and replaces the earlier "kept?". new_cookies takes the name=value of
// each "Set-Cookie" line exactly in that case and drops the attributes; the lower-case line is
// left out, giving "a=b; c=d".
TEST_F(AnswerScan, HeaderBlockLocationAndCookiesComeFromTheFinalAnswer) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Location: /first\r\nSet-Cookie: a=b\r\n"
        "set-cookie: hidden=1; path=/\r\nSet-Cookie: c=d; path=/\r\nLocation: /last\r\n"
        "Content-Length: 4\r\nConnection: close\r\n\r\n";
    RawServer server(fixed_answer(head + "body"));
    WebRequestArgs args = get(server.url());
    args.location = "kept?";
    EXPECT_EQ(web_request(args), "body");
    EXPECT_EQ(args.raw_headers, head);
    EXPECT_EQ(args.location, "/last");
    EXPECT_EQ(args.new_cookies, "a=b; c=d");
}

// With no Location line, location falls back to the whole header block, but only if it was empty
// before the call; "earlier" survives untouched.
TEST_F(AnswerScan, LocationFallsBackToTheHeaderBlockOnlyWhenEmpty) {
    RawServer server(fixed_answer(ok_answer));
    WebRequestArgs empty = get(server.url());
    web_request(empty);
    EXPECT_EQ(empty.location, empty.raw_headers);
    EXPECT_TRUE(empty.raw_headers.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(empty.raw_headers.ends_with("\r\n\r\n"));

    WebRequestArgs kept = get(server.url());
    kept.location = "earlier";
    web_request(kept);
    EXPECT_EQ(kept.location, "earlier");
}

// Bare LF line ends in the answer come back as CRLF in raw_headers, and the Set-Cookie on such a
// line is still read.
TEST_F(AnswerScan, BareLineFeedsReadAsCrLfLines) {
    RawServer server(
        fixed_answer("HTTP/1.1 200 OK\nSet-Cookie: n=1; path=/\nContent-Length: 2\n"
                     "Connection: close\n\nhi"));
    WebRequestArgs args = get(server.url());
    EXPECT_EQ(web_request(args), "hi");
    EXPECT_EQ(args.raw_headers,
              "HTTP/1.1 200 OK\r\nSet-Cookie: n=1; path=/\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(args.new_cookies, "n=1");
}

// Answer cookies come first, in arrival order, and caller cookies not overridden follow.
// "a=deleted" removes a, "b=3" replaces b=2, and d=4 stays. Spaces inside values are removed
// ("hello world" becomes "helloworld"). new_cookies lists every answer cookie, the deletion
// included, joined by ";" with no space.
TEST_F(AnswerScan, CookieTextGetsTheMergeAndNewCookiesLoseTheirSpaces) {
    RawServer server(fixed_answer(http_answer(
        "HTTP/1.1 200 OK",
        "Set-Cookie: b=3; path=/\r\nSet-Cookie: c=hello world; path=/\r\nSet-Cookie: a=deleted\r\n",
        "")));
    WebRequestArgs args = get(server.url());
    args.cookies = "a=1; b=2; d=4";
    web_request(args);
    EXPECT_EQ(args.cookies, "b=3; c=helloworld; d=4");
    EXPECT_EQ(args.new_cookies, "b=3;c=helloworld;a=deleted");
}

using Charset = WebRequestTest;

// A UTF-8 body is converted when its "charset=utf-8" marker starts early enough or when the
// Content-Type header names UTF-8. With 498 filler bytes the marker alone triggers conversion;
// with 499 it does not, and only the header case converts.
TEST_F(Charset, Utf8BodiesAreConvertedByMarkerPositionOrHeader) {
    struct Case {
        const char* name;
        std::string content_type;
        std::size_t marker_at;
        bool converted;
    };
    const Case cases[] = {
        {"marker at byte 499", "text/html", 499, true},
        {"marker at byte 500", "text/html", 500, false},
        {"marker at byte 500, header says UTF-8", "text/html; charset=UTF-8", 500, true},
    };
    for (const Case& c : cases) {
        // marker_at - 1 filler bytes put the marker's first byte at 1-based position marker_at,
        // for example 499 for the first case.
        const std::string body = std::string(c.marker_at - 1, 'x') + "charset=utf-8 \xE4\xB8\xAD";
        RawServer server(fixed_answer(
            http_answer("HTTP/1.1 200 OK", "Content-Type: " + c.content_type + "\r\n", body)));
        WebRequestArgs args = get(server.url());
        const std::string got = web_request(args);
        const std::string expected = std::string(c.marker_at - 1, 'x') + "charset=utf-8 " +
                                     (c.converted ? "\xD6\xD0" : "\xE4\xB8\xAD");
        EXPECT_EQ(got, expected) << c.name;
    }
}

using MovedFollowUp = WebRequestTest;

// Answers 301 to every request for /old..., pointing at `location`; anything else is ok.
RawServer::Handler moved_to(std::string location) {
    // Any request line containing " /old" gets a 301 to location with the cookie m=1. Any other
    // path gets a 200 with the cookie n=2, so a test can tell which answer set which cookie.
    return [location](RawServer&, int fd, const RecordedRequest& request) {
        const bool old = request.request_line().find(" /old") != std::string::npos;
        RawServer::send(
            fd, old ? http_answer("HTTP/1.1 301 Moved Permanently",
                                  "Location: " + location + "\r\nSet-Cookie: m=1\r\n", "moved")
                    : http_answer("HTTP/1.1 200 OK", "Set-Cookie: n=2; path=/\r\n", "arrived"));
    };
}

// The engine's 301 follow-up resolves Location against the first address. A bare origin keeps the
// original path and query, an absolute address with a path is used as it is, and "new" replaces
// the last path segment of /start/p.
TEST_F(MovedFollowUp, EngineFollowsA301ToTheResolvedAddress) {
    struct Case {
        const char* name;
        std::string location;  // "{target}" stands for the second server's origin
        bool on_target;
        std::string next_line;
    };
    const Case cases[] = {
        {"bare origin keeps path and query", "{target}", true, "GET /start/p?q=1 HTTP/1.1"},
        {"location with a path is used as it is", "{target}/new?x=2", true,
         "GET /new?x=2 HTTP/1.1"},
        {"relative location", "new", false, "GET /start/new HTTP/1.1"},
    };
    for (const Case& c : cases) {
        RawServer target(fixed_answer(http_answer("HTTP/1.1 200 OK", "", "arrived")));
        std::string location = c.location;
        // The placeholder is 8 characters long and is replaced by the second server's origin once
        // its port is known.
        if (const auto at = location.find("{target}"); at != std::string::npos) {
            location.replace(at, 8, "http://127.0.0.1:" + std::to_string(target.port()));
        }
        RawServer first([&](RawServer&, int fd, const RecordedRequest& request) {
            const bool start = request.request_line() == "GET /start/p?q=1 HTTP/1.1";
            RawServer::send(fd, start ? http_answer("HTTP/1.1 301 Moved Permanently",
                                                    "Location: " + location + "\r\n", "moved")
                                      : http_answer("HTTP/1.1 200 OK", "", "arrived"));
        });
        WebRequestArgs args = get(first.url("/start/p?q=1"));
        args.no_redirect = true;
        EXPECT_EQ(web_request(args), "arrived") << c.name;
        // On the first server the original /start request comes first and is erased, leaving only
        // the follow-up.
        std::vector<RecordedRequest> seen = c.on_target ? target.requests() : first.requests();
        if (!c.on_target) seen.erase(seen.begin());
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].request_line(), c.next_line) << c.name;
        // The follow-up reuses the completed header text: the Referer is the first address,
        // and it goes only to that address's scheme, host and port.
        if (c.on_target) {
            EXPECT_TRUE(seen[0].values("Referer").empty()) << c.name;
        } else {
            EXPECT_THAT(seen[0].values("Referer"), ElementsAre(first.url("/start/p?q=1")))
                << c.name;
        }
    }
}

TEST_F(MovedFollowUp, FollowUpCarriesTheMergedCookieTextAsASecondCookieLine) {
    RawServer server(moved_to("/new"));
    WebRequestArgs args = get(server.url("/old"));
    args.no_redirect = true;
    args.cookies = "s=1";
    EXPECT_EQ(web_request(args), "arrived");
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_THAT(server.requests()[0].values("Cookie"), ElementsAre("s=1"));
    EXPECT_THAT(server.requests()[1].values("Cookie"), ElementsAre("s=1", "m=1; s=1"));
    EXPECT_EQ(args.cookies, "n=2; m=1; s=1");
    EXPECT_EQ(args.url, server.url("/new"));
    EXPECT_EQ(args.location, args.raw_headers);  // cleared for the follow-up, then fallback
}

// The engine follows only "HTTP/1.1 301". A 302 with either reason text, and a 301 on HTTP/1.0,
// reach the caller with one request, their body and their Location.
TEST_F(MovedFollowUp, OtherRedirectAnswersReachTheCaller) {
    const char* status_lines[] = {"HTTP/1.1 302 Found", "HTTP/1.1 302 Moved Temporarily",
                                  "HTTP/1.0 301 Moved Permanently"};
    for (const char* status : status_lines) {
        RawServer server(fixed_answer(http_answer(status, "Location: /elsewhere\r\n", "here")));
        WebRequestArgs args = get(server.url("/a"));
        args.no_redirect = true;
        EXPECT_EQ(web_request(args), "here") << status;
        EXPECT_EQ(server.request_count(), 1u) << status;
        EXPECT_EQ(args.location, "/elsewhere") << status;
        EXPECT_TRUE(args.raw_headers.starts_with(status)) << status;
    }
}

// A 301 loop stops at 1 + limits::redirects requests. The last 301's body is returned after the
// charset rule converts it, because its header names UTF-8, and location is that answer's "/old".
TEST_F(MovedFollowUp, EndlessMovesStopAfterTenFollowUps) {
    RawServer server(fixed_answer(http_answer(
        "HTTP/1.1 301 Moved Permanently",
        "Location: /old\r\nContent-Type: text/html; charset=utf-8\r\n", "\xE4\xB8\xAD")));
    WebRequestArgs args = get(server.url("/old"));
    args.no_redirect = true;
    const std::string got = web_request(args);
    EXPECT_EQ(server.request_count(), 1u + limits::redirects);
    EXPECT_EQ(got, "\xD6\xD0");  // the last answer, after the charset rule
    EXPECT_EQ(args.location, "/old");
}

using TransportRedirects = WebRequestTest;

// With following allowed, the POST's 302 is followed with a GET that carries the first address as
// Referer, and only the final answer is reported. Neither the 302 nor its Set-Cookie leaves a
// trace. With no_redirect set, the 302 itself is returned with its empty body, "/done" and
// "early=1".
TEST_F(TransportRedirects, RedirectsAreFollowedAndOnlyTheFinalAnswerIsReported) {
    HttpServer server([](httplib::Server& s) {
        s.Post("/form", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Set-Cookie", "early=1");
            r.set_redirect("/done", 302);
        });
        s.Get("/done", [](const httplib::Request& q, httplib::Response& r) {
            r.set_header("X-Seen-Method", q.method);
            r.set_content("done " + q.get_header_value("Referer"), "text/plain");
        });
    });
    WebRequestArgs args = get(server.url("/form"));
    args.method = 1;
    args.body_text = "a=1";
    EXPECT_EQ(web_request(args), "done " + server.url("/form"));
    EXPECT_TRUE(args.raw_headers.starts_with("HTTP/1.1 200 OK\r\n")) << args.raw_headers;
    EXPECT_NE(args.raw_headers.find("X-Seen-Method: GET\r\n"), std::string::npos);
    EXPECT_EQ(args.raw_headers.find("302"), std::string::npos);
    EXPECT_EQ(args.new_cookies, "");

    WebRequestArgs held = get(server.url("/form"));
    held.method = 1;
    held.no_redirect = true;
    EXPECT_EQ(web_request(held), "");
    EXPECT_TRUE(held.raw_headers.starts_with("HTTP/1.1 302")) << held.raw_headers;
    EXPECT_EQ(held.location, "/done");
    EXPECT_EQ(held.new_cookies, "early=1");
}

// A 302 from http to https is followed, and the raw server receives a TLS handshake. It never
// answers, so the call yields no answer and raw_headers equals blank_header_block().
TEST_F(TransportRedirects, HttpMayMoveToHttps) {
    // A raw server stands in for the https host: what arrives is a TLS hello.
    RawServer secure(fixed_answer(""));
    const std::string secure_url = "https://127.0.0.1:" + std::to_string(secure.port()) + "/s";
    RawServer plain(
        fixed_answer(http_answer("HTTP/1.1 302 Found", "Location: " + secure_url + "\r\n", "")));
    WebRequestArgs args = get(plain.url());
    web_request(args);
    ASSERT_EQ(secure.request_count(), 1u);
    const std::string hello = secure.requests()[0].raw;
    ASSERT_GE(hello.size(), 3u);
    EXPECT_EQ(hello[0], '\x16');  // TLS handshake record
    EXPECT_EQ(args.raw_headers, blank_header_block());
}

// On a transport redirect to another port, neither the caller's cookie text nor the Referer
// reaches the second server; the first request carried both.
TEST_F(TransportRedirects, CallersCookieTextStaysWithTheHostItWasFor) {
    RawServer other(fixed_answer(ok_answer));
    RawServer first(fixed_answer(
        http_answer("HTTP/1.1 302 Found", "Location: " + other.url("/x") + "\r\n", "")));
    WebRequestArgs args = get(first.url());
    args.cookies = "secret=1";
    EXPECT_EQ(web_request(args), "ok");
    EXPECT_THAT(first.requests().at(0).values("Cookie"), ElementsAre("secret=1"));
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_TRUE(other.requests()[0].values("Cookie").empty());
    EXPECT_TRUE(other.requests()[0].values("Referer").empty());
}

using Proxy = WebRequestTest;

// Three calls share one proxy. An http request goes through it in absolute form, with the full
// address on the request line, and the origin still gets it. An empty proxy connects directly, so
// the proxy count stays at 1. An https address bypasses the proxy, so the TLS hello lands on the
// secure server.
TEST_F(Proxy, HttpGoesThroughTheProxyHttpsAndEmptyProxyGoDirect) {
    RawServer origin(fixed_answer(ok_answer));
    ForwardingProxy proxy;
    const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());

    WebRequestArgs via = get(origin.url("/p"));
    via.proxy = proxy_address;
    EXPECT_EQ(web_request(via), "ok");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].request_line(), "GET " + origin.url("/p") + " HTTP/1.1");
    EXPECT_EQ(origin.request_count(), 1u);

    WebRequestArgs empty = get(origin.url("/e"));
    empty.proxy = "";
    EXPECT_EQ(web_request(empty), "ok");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(origin.request_count(), 2u);

    RawServer secure(fixed_answer(""));
    WebRequestArgs https = get("https://127.0.0.1:" + std::to_string(secure.port()) + "/s");
    https.proxy = proxy_address;
    web_request(https);
    EXPECT_EQ(proxy.requests().size(), 1u);
    ASSERT_EQ(secure.request_count(), 1u);
    EXPECT_EQ(secure.requests()[0].raw.at(0), '\x16');
}

using Https = WebRequestTest;

// Without the extra trust set by SecureMoves, the self-signed certificate fails verification. The
// handler never runs, the result is empty and raw_headers is the blank block.
TEST_F(Https, ServerCertificateIsVerified) {
    const std::string data = PUSHDESK_HTTP_TEST_DATA;
    bool reached = false;
    HttpServer server(
        [&](httplib::Server& s) {
            s.Get("/", [&](const httplib::Request&, httplib::Response& r) {
                reached = true;
                r.set_content("secret", "text/plain");
            });
        },
        std::make_unique<httplib::SSLServer>((data + "/selfsigned-cert.pem").c_str(),
                                             (data + "/selfsigned-key.pem").c_str()));
    WebRequestArgs args = get("https://127.0.0.1:" + std::to_string(server.port()) + "/");
    EXPECT_EQ(web_request(args), "");
    EXPECT_FALSE(reached);
    EXPECT_EQ(args.raw_headers, blank_header_block());
}

}  // namespace
}  // namespace pushdesk::testing
