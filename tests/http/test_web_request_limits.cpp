// Servers that never stop: an endless body and a slow drip end within the limits the
// tests set, and the status the engine reports for every kind of answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "http/web_request.h"
#include "http/web_response.h"
#include "local_servers.h"
#include "web_request_fixture.h"

namespace pushdesk::testing {
namespace {

using namespace std::chrono_literals;

// 1024 × 1024 = 1048576 bytes, the body limit this fixture sets.
constexpr std::size_t small_body_limit = 1024 * 1024;

class Limits : public WebRequestTest {
  protected:
    void SetUp() override {
        WebRequestTest::SetUp();
        // The third value, 700 ms, is the overall limit the tests below measure against; the last
        // value is the body limit.
        set_web_request_limits({2000ms, 1000ms, 700ms, small_body_limit});
    }
};

// A chunked body that goes on until the client leaves or `most` bytes are out; counts
// what it got rid of.
RawServer::Handler endless_body(std::atomic<std::size_t>& sent, std::size_t most) {
    // The counter is captured by reference and must outlive the handler; the tests declare it
    // before the server.
    return [&sent, most](RawServer&, int fd, const RecordedRequest&) {
        RawServer::send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // The chunk size line "10000" is hexadecimal for 0x10000 = 65536, the number of bytes that
        // follow it.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        while (sent < most && RawServer::send(fd, chunk)) sent += 0x10000;
    };
}

TEST_F(Limits, EndlessBodyEndsAsAFailedExchangeAtTheBodyLimit) {
    std::atomic<std::size_t> sent{0};
    // 32 × 1 MiB is a cap that stops the server even if the engine kept reading.
    const std::size_t most = 32 * small_body_limit;
    RawServer server(endless_body(sent, most));
    WebRequestArgs args = get(server.url());
    // Unlike a refused connection, an exchange ended by the body limit leaves location as the
    // caller set it.
    args.location = "kept";
    std::string body = "unset";
    // The body limit ends the exchange before the 700 ms total limit could.
    EXPECT_LT(time_of([&] { body = web_request(args); }), 700ms);
    EXPECT_EQ(body, "");
    EXPECT_EQ(args.status, 0);
    EXPECT_EQ(args.raw_headers, blank_header_block());
    EXPECT_EQ(args.location, "kept");
    EXPECT_LT(sent.load(), most) << "the engine stopped reading";
}

TEST_F(Limits, BodyUpToTheLimitIsKeptOneByteMoreIsNot) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        bool kept;
    };
    // A body of exactly the limit is kept; one byte more discards the whole answer, whether its
    // length was announced or chunked.
    const Case cases[] = {
        {"exactly the limit, announced", small_body_limit, false, true},
        {"exactly the limit, chunked", small_body_limit, true, true},
        {"one byte more, announced", small_body_limit + 1, false, false},
        {"one byte more, chunked", small_body_limit + 1, true, false},
    };
    for (const Case& c : cases) {
        const std::string body(c.size, 'b');
        std::string answer;
        if (c.chunked) {
            char size[32];
            // The chunk size is written in hex: 1048576 gives "100000" and 1048577 gives "100001".
            std::snprintf(size, sizeof size, "%zx", c.size);
            answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
                     "\r\n" + body + "\r\n0\r\n\r\n";
        } else {
            answer = http_answer("HTTP/1.1 200 OK", "", body);
        }
        RawServer server(fixed_answer(answer));
        WebRequestArgs args = get(server.url());
        const std::string got = web_request(args);
        EXPECT_EQ(got.size(), c.kept ? c.size : 0u) << c.name;
        EXPECT_EQ(args.status, c.kept ? 200 : 0) << c.name;
        // A kept answer has its header block; a discarded one leaves the blank block and status 0.
        EXPECT_EQ(args.raw_headers == blank_header_block(), !c.kept) << c.name;
    }
}

// A byte every 50 ms, for up to four seconds: the stall limit never trips.
RawServer::Handler drip(const std::string& head) {
    // head is copied into the lambda so it outlives the call to drip; 80 rounds of 50 ms make at
    // most 4 s.
    return [head](RawServer& self, int fd, const RecordedRequest&) {
        RawServer::send(fd, head);
        for (int i = 0; i < 80 && self.pause(50ms) && RawServer::send(fd, "d"); ++i) {
        }
    };
}

TEST_F(Limits, EveryExchangeHasAnOverallLimitUnlessItNamesItsOwn) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> own;
        std::chrono::milliseconds at_least, below;
    };
    // Without a limit of its own the call gets the engine's 700 ms; its own 1500 ms replaces that,
    // even though it is longer.
    const Case cases[] = {
        {"the engine's limit", std::nullopt, 650ms, 1500ms},
        {"the call's own limit", 1500ms, 1450ms, 2500ms},
    };
    for (const Case& c : cases) {
        RawServer server(drip("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"));
        WebRequestArgs args = get(server.url());
        args.total_limit = c.own;
        std::string body;
        const auto elapsed = time_of([&] { body = web_request(args); });
        EXPECT_GE(elapsed, c.at_least) << c.name;
        EXPECT_LT(elapsed, c.below) << c.name;
        EXPECT_EQ(body, "") << c.name;
        EXPECT_EQ(args.end, ExchangeEnd::timed_out) << c.name;
    }
}

TEST_F(Limits, OverallLimitCoversEveryRedirect) {
    // Each answer takes 300 ms, under the stall limit; the moves would go on for ever.
    for (const bool no_redirect : {false, true}) {
        // Each answer waits 300 ms and then moves the client back to /again.
        RawServer server([](RawServer& self, int fd, const RecordedRequest&) {
            self.pause(300ms);
            RawServer::send(
                fd, http_answer("HTTP/1.1 301 Moved Permanently", "Location: /again\r\n", ""));
        });
        WebRequestArgs args = get(server.url("/again"));
        args.no_redirect = no_redirect;
        EXPECT_LT(time_of([&] { web_request(args); }), 1500ms) << no_redirect;
        // At 300 ms per answer, the 700 ms limit lets at most three requests start, at 0, 300 and
        // 600 ms, with or without no_redirect.
        EXPECT_LE(server.request_count(), 3u) << no_redirect;
    }
}

using Status = WebRequestTest;

TEST_F(Status, FinalStatusOfTheAnswerOrZeroWithoutOne) {
    // A 6010-byte line pushes the header block over 5000 bytes, yet the status is still read from
    // the answer.
    const std::string big_line = "X-Fill: " + std::string(6000, 'f') + "\r\n";
    struct Case {
        const char* name;
        std::string answer;
        int status;
    };
    const Case cases[] = {
        {"ok", http_answer("HTTP/1.1 200 OK", "", "x"), 200},
        {"no reason phrase", http_answer("HTTP/1.1 204", "", ""), 204},
        {"server error", http_answer("HTTP/1.1 500 Internal Server Error", "", ""), 500},
        {"header block over 5000 bytes", http_answer("HTTP/1.1 201 Created", big_line, "x"), 201},
        {"redirect without a Location", http_answer("HTTP/1.1 302 Found", "", ""), 302},
        {"nothing", "", 0},
        {"garbage", "garbage\r\n\r\n", 0},
        {"cut inside the header block", "HTTP/1.1 200 OK\r\nContent-Len", 0},
        {"cut inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", 0},
    };
    for (const Case& c : cases) {
        RawServer server(fixed_answer(c.answer));
        WebRequestArgs args = get(server.url());
        // Preset to 77 so each case proves the call overwrote it, with 0 when no whole answer
        // came.
        args.status = 77;
        web_request(args);
        EXPECT_EQ(args.status, c.status) << c.name;
    }

    WebRequestArgs refused = get("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    refused.status = 77;
    web_request(refused);
    EXPECT_EQ(refused.status, 0);
}

TEST_F(Status, StatusIsTheFinalAnswersAfterEveryKindOfRedirect) {
    // Routes by request line: /a is moved by a 302 to /b, /b by a 301 to /c, and anything else
    // gets a 404 with the body "gone".
    RawServer server([](RawServer&, int fd, const RecordedRequest& request) {
        const std::string line = request.request_line();
        if (line.starts_with("GET /a ")) {
            RawServer::send(fd, http_answer("HTTP/1.1 302 Found", "Location: /b\r\n", ""));
        } else if (line.starts_with("GET /b ")) {
            RawServer::send(fd,
                            http_answer("HTTP/1.1 301 Moved Permanently", "Location: /c\r\n", ""));
        } else {
            RawServer::send(fd, http_answer("HTTP/1.1 404 Not Found", "", "gone"));
        }
    });
    WebRequestArgs followed = get(server.url("/a"));
    // Followed through both moves, the status is the final 404.
    EXPECT_EQ(web_request(followed), "gone");
    EXPECT_EQ(followed.status, 404);

    WebRequestArgs held = get(server.url("/a"));
    // no_redirect holds the 302, so its own status is reported.
    held.no_redirect = true;
    web_request(held);
    EXPECT_EQ(held.status, 302);

    WebRequestArgs moved = get(server.url("/b"));
    // Starting at /b, the 301 is followed even with no_redirect, ending at the 404.
    moved.no_redirect = true;
    EXPECT_EQ(web_request(moved), "gone");
    EXPECT_EQ(moved.status, 404);
}

}  // namespace
}  // namespace pushdesk::testing
