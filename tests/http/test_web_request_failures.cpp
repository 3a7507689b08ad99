// Exchanges that go wrong: whatever a server does, the engine comes back within its time
// limits with the outputs a failed exchange is defined to leave.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/web_request.h"
#include "http/web_response.h"
#include "local_servers.h"
#include "web_request_fixture.h"

namespace pushdesk::testing {
namespace {

using namespace std::chrono_literals;

// Far beyond any limit the fixture sets: a call still waiting this long is stuck.
constexpr auto stuck = std::chrono::milliseconds(8000);

// Compares every text field of two records one by one and tags each mismatch with name, so a test
// can prove a call left the record exactly as it was.
void expect_same_record(const WebRequestArgs& a, const WebRequestArgs& b, const std::string& name) {
    EXPECT_EQ(a.url, b.url) << name;
    EXPECT_EQ(a.method, b.method) << name;
    EXPECT_EQ(a.body_text, b.body_text) << name;
    EXPECT_EQ(a.cookies, b.cookies) << name;
    EXPECT_EQ(a.new_cookies, b.new_cookies) << name;
    EXPECT_EQ(a.extra_headers, b.extra_headers) << name;
    EXPECT_EQ(a.location, b.location) << name;
    EXPECT_EQ(a.body_bytes, b.body_bytes) << name;
    EXPECT_EQ(a.proxy, b.proxy) << name;
    EXPECT_EQ(a.raw_headers, b.raw_headers) << name;
}

// A listener on a free port of 127.0.0.1 that never accepts; -1 when it cannot be had.
int idle_listener(int backlog, sockaddr_in& address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
    // address, so callers can connect to it.
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A failure in any of the three steps closes the socket and gives -1, which callers check with
    // ASSERT_GE.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

using Unopened = WebRequestTest;

TEST_F(Unopened, AddressWithoutUsableHostOrPortChangesNothing) {
    // Each address lacks a usable host or port: no text at all, no host, a space in the host, user
    // info before the host, a port above 65535, and a negative port.
    const char* urls[] = {"",
                          "http://",
                          "http://bad host/x",
                          "http://user@127.0.0.1/",
                          "http://127.0.0.1:70000/",
                          "http://127.0.0.1:-5/"};
    for (const char* url : urls) {
        WebRequestArgs args = get(url);
        // Method 1 with a body, cookie text and stale outputs, so any field the engine touched
        // would differ from the copy taken below.
        args.method = 1;
        args.body_text = "a=1";
        args.cookies = "c=1";
        args.new_cookies = "old";
        args.raw_headers = "old";
        const WebRequestArgs before = args;
        // The call returns "" and writes nothing, not even the blank header block that a refused
        // connection leaves.
        EXPECT_EQ(web_request(args), "") << url;
        expect_same_record(args, before, url);
    }
}

using FailedExchange = WebRequestTest;

TEST_F(FailedExchange, RefusedConnectionCompletesWithBlankHeaders) {
    // closed_port gives a port where nothing listens, so the connection is refused.
    WebRequestArgs args = get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x");
    args.method = 1;
    args.body_text = "a=1";
    args.cookies = "c=1; d=2";
    args.new_cookies = "stale";
    // Preset so that an empty result proves the call wrote it.
    std::string body = "unset";
    EXPECT_LT(time_of([&] { body = web_request(args); }), stuck);
    EXPECT_EQ(body, "");
    // A refused connection still completes the record. The header outputs become the blank block
    // and new_cookies is cleared. The caller's cookies stay, body_text is copied into body_bytes,
    // and the request headers begin with a Referer of the URL followed by Accept.
    EXPECT_EQ(args.raw_headers, blank_header_block());
    EXPECT_EQ(args.location, blank_header_block());
    EXPECT_EQ(args.new_cookies, "");
    EXPECT_EQ(args.cookies, "c=1; d=2");
    EXPECT_EQ(args.body_bytes, "a=1");
    EXPECT_TRUE(args.extra_headers.starts_with("Referer: " + args.url + "\r\nAccept: */*"));
}

TEST_F(FailedExchange, OddAnswersComeBackCompleteAndOnlyWholeOnesAsAnswers) {
    struct Case {
        const char* name;
        std::string answer;
        std::string body;
        bool blank_headers;
        ExchangeEnd end;
    };
    // Each such line is 6010 bytes, so two of them push the header block past 5000. The answer is
    // still read and its body returned, but the block comes back blank.
    const std::string big_line = "X-Fill: " + std::string(6000, 'f') + "\r\n";
    // An empty answer counts as cut, while bytes that hold no status line count as a bad answer.
    const Case cases[] = {
        {"nothing at all", "", "", true, ExchangeEnd::cut},
        {"garbage", "garbage\r\n\r\nmore", "", true, ExchangeEnd::bad_answer},
        {"cut inside the header block", "HTTP/1.1 200 OK\r\nContent-Len", "", true,
         ExchangeEnd::cut},
        // What arrived of a cut answer is not handed back as if it were the answer.
        {"cut inside the body",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: a=1; path=/\r\n\r\nfirst part", "",
         true, ExchangeEnd::cut},
        {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\nzz\r\n",
         "", true, ExchangeEnd::cut},
        {"huge header line",
         "HTTP/1.1 200 OK\r\n" + big_line + big_line + "Content-Length: 2\r\n\r\nhi", "hi", true,
         ExchangeEnd::answered},
    };
    for (const Case& c : cases) {
        // The raw server sends the case's bytes as they stand, whatever the request.
        RawServer server(fixed_answer(c.answer));
        WebRequestArgs args = get(server.url());
        std::string body;
        EXPECT_LT(time_of([&] { body = web_request(args); }), stuck) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
        // On a mismatch the message shows the first 80 bytes of what came back.
        EXPECT_EQ(args.raw_headers == blank_header_block(), c.blank_headers)
            << c.name << ": " << args.raw_headers.substr(0, 80);
        // Comparing the names rather than the enum values makes a failure message readable.
        EXPECT_EQ(exchange_end_name(args.end), std::string(exchange_end_name(c.end))) << c.name;
        // In every case the server reads the request before answering, so the request counts as
        // completely sent.
        EXPECT_EQ(args.sent, RequestSent::completely) << c.name;
        // Only a whole answer may set status and cookies; the cut body in particular carried a
        // Set-Cookie that must not be taken.
        if (c.end != ExchangeEnd::answered) {
            EXPECT_EQ(args.status, 0) << c.name;
            EXPECT_EQ(args.new_cookies, "") << c.name;
        }
    }
}

TEST_F(FailedExchange, HeaderBlockMustFit5000BytesWithItsNul) {
    // Lengths of the whole block as reported: 4999 fits with its NUL, 5000 does not.
    for (const std::size_t length : {std::size_t{4999}, std::size_t{5000}}) {
        const std::string start =
            "HTTP/1.1 200 OK\r\nLocation: /x\r\nSet-Cookie: a=1; path=/\r\nContent-Length: 22\r\n";
        const std::string fill_name = "X-Fill: ";
        // The four bytes are the final CR LF CR LF. Tracing 4999: the start is 17+14+25+20 = 76
        // bytes and the fill name 8, so fill = 4999 - 76 - 8 - 4 = 4911.
        const std::size_t fill = length - start.size() - fill_name.size() - 4;
        const std::string block = start + fill_name + std::string(fill, 'f') + "\r\n\r\n";
        ASSERT_EQ(block.size(), length);
        // The 22 body bytes match Content-Length: 22 and carry a charset marker near the start, so
        // the body is converted whatever happens to the header block.
        RawServer server(fixed_answer(block + "charset=utf-8 \xE4\xB8\xAD     "));
        WebRequestArgs args = get(server.url());
        const std::string body = web_request(args);
        EXPECT_EQ(body, "charset=utf-8 \xD6\xD0     ") << length;
        // At 4999 the block is kept byte for byte, with Location and cookies read from it. At 5000
        // every header-derived output falls back, though the body still arrives.
        if (length == 4999) {
            EXPECT_EQ(args.raw_headers, block);
            EXPECT_EQ(args.location, "/x");
            EXPECT_EQ(args.new_cookies, "a=1");
        } else {
            EXPECT_EQ(args.raw_headers, blank_header_block());
            EXPECT_EQ(args.location, blank_header_block());
            EXPECT_EQ(args.new_cookies, "");
        }
    }
}

using TimeLimits = WebRequestTest;

TEST_F(TimeLimits, SilentServerIsAbandonedAfterTheStallLimit) {
    // The server reads the request and then says nothing for 20 s. The call must end at the stall
    // limit, and the 900 ms floor shows it waited rather than failing at once.
    RawServer server([](RawServer& self, int, const RecordedRequest&) { self.pause(20s); });
    WebRequestArgs args = get(server.url());
    std::string body = "unset";
    const auto elapsed = time_of([&] { body = web_request(args); });
    EXPECT_LT(elapsed, stuck);
    EXPECT_GE(elapsed, 900ms);
    EXPECT_EQ(body, "");
    EXPECT_EQ(args.raw_headers, blank_header_block());
}

TEST_F(TimeLimits, StallInsideTheBodyIsNoAnswer) {
    RawServer server([](RawServer& self, int fd, const RecordedRequest&) {
        // The header block arrives with 5 of the promised 1000 body bytes before the server goes
        // quiet, so a status line was seen, yet the status stays 0.
        RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nbegin");
        self.pause(20s);
    });
    WebRequestArgs args = get(server.url());
    std::string body = "unset";
    EXPECT_LT(time_of([&] { body = web_request(args); }), stuck);
    EXPECT_EQ(body, "");
    EXPECT_EQ(args.raw_headers, blank_header_block());
    EXPECT_EQ(args.status, 0);
    EXPECT_EQ(args.end, ExchangeEnd::timed_out);
}

TEST_F(TimeLimits, TotalLimitCutsASlowDripAndSaysSo) {
    // A byte every 50 ms never trips the stall limit; only the total limit ends it.
    RawServer server([](RawServer& self, int fd, const RecordedRequest&) {
        RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        // One byte goes out every 50 ms while both pause and send report success; at that rate the
        // 100000 promised bytes would take over an hour.
        while (self.pause(50ms) && RawServer::send(fd, "d")) {
        }
    });
    WebRequestArgs args = get(server.url());
    // The call's own total limit; the 650 ms floor shows the call ran close to the full 700 ms
    // before it was cut.
    args.total_limit = 700ms;
    std::string body;
    const auto elapsed = time_of([&] { body = web_request(args); });
    EXPECT_GE(elapsed, 650ms);
    EXPECT_LT(elapsed, stuck);
    // The bytes that dripped in and the real header block are not the answer.
    EXPECT_EQ(body, "");
    EXPECT_EQ(args.raw_headers, blank_header_block());
    EXPECT_EQ(args.status, 0);
    EXPECT_EQ(args.end, ExchangeEnd::timed_out);
    EXPECT_EQ(args.sent, RequestSent::completely);
}

TEST_F(TimeLimits, TotalLimitCoversFollowUps) {
    // Every request waits 300 ms and is then moved back to /again, so the moves never end by
    // themselves.
    RawServer server([](RawServer& self, int fd, const RecordedRequest&) {
        self.pause(300ms);
        RawServer::send(fd,
                        http_answer("HTTP/1.1 301 Moved Permanently", "Location: /again\r\n", ""));
    });
    WebRequestArgs args = get(server.url("/again"));
    // no_redirect does not hold back a 301 (see the Status tests), so follow-ups are still made.
    // At 300 ms each, the 1000 ms total limit lets fewer than 6 requests through.
    args.no_redirect = true;
    args.total_limit = 1000ms;
    EXPECT_LT(time_of([&] { web_request(args); }), 2500ms);
    EXPECT_LT(server.request_count(), 6u);
}

TEST_F(TimeLimits, UnansweredConnectGivesUpAfterTheConnectLimit) {
    // A listener that never accepts, with its queue filled: further handshakes go unanswered.
    sockaddr_in address{};
    // A backlog of 0 leaves almost no room in the accept queue.
    const int listener = idle_listener(0, address);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    // The non-blocking connects fill the queue. The 100 ms sleep lets their handshakes settle
    // before the engine's own attempt, which then gets no reply.
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    ::usleep(100'000);
    WebRequestArgs args = get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    std::string body = "unset";
    const auto elapsed = time_of([&] { body = web_request(args); });
    for (const int filler : fillers) ::close(filler);
    ::close(listener);
    EXPECT_GE(elapsed, 1500ms);  // the fixture's connect limit is 2 s
    EXPECT_LT(elapsed, stuck);
    EXPECT_EQ(body, "");
    EXPECT_EQ(args.raw_headers, blank_header_block());
    // The handshake never finished, so nothing of the request was sent.
    EXPECT_EQ(args.end, ExchangeEnd::not_connected);
    EXPECT_EQ(args.sent, RequestSent::nothing);
}

// How far a request got decides whether the service may have acted on it: each way a
// server can leave a POST unanswered, told apart by what the engine reports.
TEST_F(FailedExchange, ReportsHowFarTheRequestGotAndHowItEnded) {
    RawServer answers(fixed_answer(http_answer("HTTP/1.1 200 OK", "", "done")));
    RawServer stalls([](RawServer& self, int, const RecordedRequest&) { self.pause(20s); });
    RawServer resets([](RawServer&, int fd, const RecordedRequest&) {
        // Closed with an empty linger: the peer gets a reset, not an orderly end.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    });
    // The handler returns at once after the request was read, so the connection closes without an
    // answer.
    RawServer closes([](RawServer&, int, const RecordedRequest&) {});
    // A 302 whose Location is a closed port: the first request is fully answered, and the
    // follow-up is refused.
    RawServer moves_away(fixed_answer(http_answer(
        "HTTP/1.1 302 Found",
        "Location: http://127.0.0.1:" + std::to_string(closed_port()) + "/gone\r\n", "")));

    // Never accepted, never read: the handshake completes in the kernel and the request
    // goes into the socket's buffers until they are full.
    sockaddr_in address{};
    // A backlog of 4 leaves room for the engine's connection. Nobody calls accept, so whatever the
    // engine writes stays in kernel buffers.
    const int listener = idle_listener(4, address);
    ASSERT_GE(listener, 0);
    const std::string unread = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    struct Case {
        const char* name;
        std::string url;
        std::size_t body_size;
        RequestSent sent;
        ExchangeEnd end;
    };
    // Each case pairs a server with how far the request should get and how the exchange should
    // end. 16u << 20 is 16 MiB, more than the unread socket's buffers hold, so the POST is only
    // partly written when the time runs out.
    const Case cases[] = {
        {"answered", answers.url(), 8, RequestSent::completely, ExchangeEnd::answered},
        {"stalls after reading", stalls.url(), 8, RequestSent::completely, ExchangeEnd::timed_out},
        {"resets after reading", resets.url(), 8, RequestSent::completely, ExchangeEnd::cut},
        {"closes after reading", closes.url(), 8, RequestSent::completely, ExchangeEnd::cut},
        {"moved to where nothing listens", moves_away.url(), 8, RequestSent::completely,
         ExchangeEnd::not_connected},
        {"refused", "http://127.0.0.1:" + std::to_string(closed_port()) + "/", 8,
         RequestSent::nothing, ExchangeEnd::not_connected},
        {"never read", unread, 16u << 20, RequestSent::partly, ExchangeEnd::timed_out},
    };
    for (const Case& c : cases) {
        WebRequestArgs args = get(c.url);
        args.method = 1;
        // Method 1 with a body of body_size bytes, so how much of the request went out can be
        // measured.
        args.body_text = std::string(c.body_size, 'b');
        std::string body;
        EXPECT_LT(time_of([&] { body = web_request(args); }), stuck) << c.name;
        EXPECT_EQ(args.sent, c.sent) << c.name;
        EXPECT_EQ(exchange_end_name(args.end), std::string(exchange_end_name(c.end))) << c.name;
        // Only the answered case returns a body.
        EXPECT_EQ(body, c.end == ExchangeEnd::answered ? "done" : "") << c.name;
    }
    ::close(listener);
    // The stalling and resetting servers read all 8 body bytes, which matches their reports of a
    // completely sent request.
    EXPECT_EQ(stalls.requests().at(0).body, std::string(8, 'b'));
    EXPECT_EQ(resets.requests().at(0).body, std::string(8, 'b'));
}

}  // namespace
}  // namespace pushdesk::testing
