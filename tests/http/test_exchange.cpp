// Exchanges handed to a waiter, called off from another thread, and the one cookie store
// used from several threads at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "http/web_request.h"
#include "http/web_response.h"
#include "local_servers.h"
#include "web_request_fixture.h"

namespace pushdesk::testing {
namespace {

using namespace std::chrono_literals;

// Long enough that only a cancel can end these exchanges within the test's bounds.
const WebRequestLimits patient{10s, 10s};

// SetUp raises the limits to patient. TearDown allows exchanges again and removes any waiter,
// since a test that left them cancelled or set would change every web_request after it.
class Exchanges : public WebRequestTest {
  protected:
    void SetUp() override {
        WebRequestTest::SetUp();
        set_web_request_limits(patient);
    }
    void TearDown() override {
        allow_exchanges();
        set_exchange_waiter(nullptr);
        WebRequestTest::TearDown();
    }

    // Calls off exchanges `after` from now, from another thread; the time it did so.
    static std::future<std::chrono::steady_clock::time_point> cancel_after(
        std::chrono::milliseconds after) {
        // std::async with launch::async runs the lambda on its own thread, and get() on the future
        // gives the moment the cancel was issued.
        return std::async(std::launch::async, [after] {
            std::this_thread::sleep_for(after);
            const auto at = std::chrono::steady_clock::now();
            cancel_exchanges();
            return at;
        });
    }
};

// A listener whose queue is full: a connection attempt gets no answer at all.
class UnansweredConnect {
  public:
    // Backlog 0 and four non-blocking connects fill the queue of a listener that never accepts.
    // The 100 ms sleep gives those connects time to settle before a test connects.
    UnansweredConnect() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
        ::usleep(100'000);
    }
    ~UnansweredConnect() {
        for (const int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST_F(Exchanges, CancelEndsARunningExchangeLikeAFailedOne) {
    // silent records the request and answers nothing. Its pause returns early when the server is
    // destroyed, so the test does not wait 20 s at its end.
    RawServer silent([](RawServer& self, int, const RecordedRequest&) { self.pause(20s); });
    RawServer half([](RawServer& self, int fd, const RecordedRequest&) {
        // Promises 100 body bytes but sends only 3.
        RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nbeg");
        self.pause(20s);
    });
    const UnansweredConnect unanswered;
    struct Case {
        const char* name;
        std::string url;
        RequestSent sent;
    };
    // The two RawServers read the whole request before their handler runs, so it was sent
    // completely. The unanswered connect never opens, so nothing was sent.
    const Case cases[] = {
        {"no answer", silent.url(), RequestSent::completely},
        {"half a body", half.url(), RequestSent::completely},
        {"connect unanswered", unanswered.url(), RequestSent::nothing},
    };
    for (const Case& c : cases) {
        // Each case ends with exchanges cancelled, so they must be allowed again first.
        allow_exchanges();
        WebRequestArgs args = get(c.url);
        auto cancelled_at = cancel_after(300ms);
        const std::string body = web_request(args);
        const auto ended = std::chrono::steady_clock::now();
        // The limits are 10 s: only the cancel can have ended it this soon.
        EXPECT_LT(ended - cancelled_at.get(), 1s) << c.name;
        // Half a body is no answer: nothing of it comes back.
        EXPECT_EQ(body, "") << c.name;
        EXPECT_EQ(args.raw_headers, blank_header_block()) << c.name;
        EXPECT_EQ(args.end, ExchangeEnd::cancelled) << c.name;
        EXPECT_EQ(args.sent, c.sent) << c.name;
        EXPECT_TRUE(exchanges_cancelled()) << c.name;
    }
}

TEST_F(Exchanges, NothingConnectsWhileCancelledAndAllowingRestoresIt) {
    // Atomic because the route runs on the server's thread while the test reads it.
    std::atomic<int> hits{0};
    HttpServer server([&](httplib::Server& s) {
        s.Get("/", [&](const httplib::Request&, httplib::Response& r) {
            ++hits;
            r.set_content("ok", "text/plain");
        });
    });
    // Cancelled before the call, so no connection is made and the route never runs.
    cancel_exchanges();
    WebRequestArgs args = get(server.url());
    EXPECT_EQ(web_request(args), "");
    EXPECT_EQ(hits, 0);
    // Failed before it opened: the record is as the caller left it.
    EXPECT_EQ(args.extra_headers, "");
    EXPECT_EQ(args.raw_headers, "");
    EXPECT_EQ(args.location, "");

    allow_exchanges();
    EXPECT_FALSE(exchanges_cancelled());
    EXPECT_EQ(web_request(args), "ok");
    EXPECT_EQ(hits, 1);
}

// Runs each exchange on a thread of its own and counts the calls.
class ThreadWaiter final : public ExchangeWaiter {
  public:
    // Runs the exchange on a new thread and joins it, so wait returns only once the exchange is
    // over. ran_elsewhere records whether that thread differs from caller.
    void wait(const std::function<void()>& exchange) override {
        ++calls;
        std::thread worker([&] {
            ran_elsewhere = std::this_thread::get_id() != caller;
            exchange();
        });
        worker.join();
    }
    int calls = 0;
    bool ran_elsewhere = false;
    // caller is the thread that built the waiter, here the test's own thread.
    std::thread::id caller = std::this_thread::get_id();
};

TEST_F(Exchanges, EachCallGoesThroughTheInstalledWaiterOnceWithItsFollowUps) {
    RawServer server([](RawServer&, int fd, const RecordedRequest& request) {
        if (request.request_line().starts_with("GET /old ")) {
            RawServer::send(
                fd, http_answer("HTTP/1.1 301 Moved Permanently", "Location: /new\r\n", ""));
        } else {
            RawServer::send(fd, http_answer("HTTP/1.1 200 OK", "", "arrived"));
        }
    });
    ThreadWaiter waiter;
    set_exchange_waiter(&waiter);
    WebRequestArgs args = get(server.url("/old"));
    args.no_redirect = true;  // the engine follows the 301 itself, inside the same call
    EXPECT_EQ(web_request(args), "arrived");
    // Two requests reached the server, /old and /new, yet the waiter saw only one call.
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(waiter.calls, 1);
    EXPECT_TRUE(waiter.ran_elsewhere);

    set_exchange_waiter(nullptr);
    WebRequestArgs again = get(server.url("/new"));
    EXPECT_EQ(web_request(again), "arrived");
    // With the waiter removed, calls stays at 1.
    EXPECT_EQ(waiter.calls, 1);
}

TEST_F(Exchanges, OneCookieStoreServesSeveralThreadsAtOnce) {
    HttpServer server([](httplib::Server& s) {
        s.Get("/set", [](const httplib::Request& q, httplib::Response& r) {
            r.set_header("Set-Cookie",
                         "t" + q.get_param_value("t") + "=" + q.get_param_value("k") + "; Path=/");
            r.set_content("set", "text/plain");
        });
        s.Get("/echo", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content(q.get_header_value("Cookie"), "text/plain");
        });
    });
    // Four threads each run 25 rounds: set their own cookie t<t>=<k> with Path=/, then check that
    // /echo got it back.
    constexpr int threads = 4;
    constexpr int rounds = 25;
    // Each worker writes only its own slot, and the main thread reads them after every join.
    std::vector<std::string> faults(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int k = 0; k < rounds; ++k) {
                // mine is the cookie this round just set; a later round's Set-Cookie with the same
                // name replaces it.
                const std::string mine = "t" + std::to_string(t) + "=" + std::to_string(k);
                WebRequestArgs set =
                    get(server.url("/set?t=" + std::to_string(t) + "&k=" + std::to_string(k)));
                web_request(set);
                WebRequestArgs echo = get(server.url("/echo"));
                const std::string sent = web_request(echo);
                if (sent.find(mine) == std::string::npos) {
                    // The first failure is kept and the thread stops, so later rounds do not
                    // overwrite it.
                    faults[t] = "round " + std::to_string(k) + " sent '" + sent + "'";
                    return;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

}  // namespace
}  // namespace pushdesk::testing
