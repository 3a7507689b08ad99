// When a publishing request is sent again and how long the run waits first: the rules on
// their own, then the run against the simulator's fault switches with a fake clock.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "journal/recorder.h"
#include "service/retry.h"
#include "service/run_journal.h"
#include "service_fixture.h"

namespace pushdesk::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// 2024-01-02 03:04:05 UTC.
constexpr std::int64_t now_ms = 1'704'164'645'000;

// Accepts a non-negative whole number of seconds, surrounding spaces allowed, or an HTTP date in
// any of the three forms shown, taken relative to now_ms. The result is clamped to 1 s to 3600 s,
// so 0, the present or the past give 1 s, and a 20-digit number or a date a day ahead give 3600 s.
// Negative, fractional or wordy values, an unknown month, an hour of 25 and any zone but GMT give
// nullopt.
TEST(RetryAfter, ReadsSecondsAndDatesClampedToOneSecondToOneHour) {
    struct Case {
        const char* value;
        std::optional<milliseconds> wait;
    };
    const Case cases[] = {
        {"30", 30s},
        {" 120 ", 120s},
        {"0", 1s},
        {"3600", 3600s},
        {"3601", 3600s},
        {"99999999999999999999", 3600s},
        {"Tue, 02 Jan 2024 03:04:35 GMT", 30s},
        {"Tuesday, 02-Jan-24 03:05:05 GMT", 60s},
        {"Tue Jan  2 03:04:15 2024", 10s},
        {"Tue, 02 Jan 2024 03:04:05 GMT", 1s},  // now
        {"Mon, 01 Jan 2024 00:00:00 GMT", 1s},  // past
        {"Wed, 03 Jan 2024 03:04:05 GMT", 3600s},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"Tue, 02 Foo 2024 03:04:35 GMT", std::nullopt},
        {"Tue, 02 Jan 2024 25:04:35 GMT", std::nullopt},
        {"Tue, 02 Jan 2024 03:04:35 CET", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retry::retry_after(c.value, now_ms), c.wait) << "'" << c.value << "'";
    }
}

// The ceiling is 5000 ms doubled per repeat and capped at 300000 ms, and the wait is unit times
// the ceiling. Repeat 5 at 0.999 gives 160000 × 0.999 = 159840 ms. Repeat 6 would be 320000, so
// the cap gives 299700; repeat 40 at 1.0 stays at exactly 300000.
TEST(Backoff, FullJitterUnderADoublingCeilingCappedAtFiveMinutes) {
    struct Case {
        int repeat;
        double unit;
        milliseconds wait;
    };
    const Case cases[] = {
        {0, 0.0, 0ms},        {0, 0.5, 2500ms},      {0, 0.999, 4995ms},
        {1, 0.5, 5000ms},     {2, 0.5, 10000ms},     {5, 0.999, 159840ms},
        {6, 0.999, 299700ms}, {12, 0.999, 299700ms}, {40, 1.0, 300000ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retry::backoff(c.repeat, c.unit), c.wait) << c.repeat << " " << c.unit;
    }
}

// Only a connection that sent nothing (no_connection) and a complete 429 or 503 (busy) may be
// repeated. A sent request that timed out or was cut, a partial send, a cancellation, any other
// status, and a refused connection after a completed send all give none.
TEST(RepeatRule, OnlyWhatTheServiceCannotHaveActedOn) {
    struct Case {
        const char* name;
        ExchangeEnd end;
        RequestSent sent;
        int status;
        retry::Reason reason;
    };
    const Case cases[] = {
        {"refused before a byte", ExchangeEnd::not_connected, RequestSent::nothing, 0,
         retry::Reason::no_connection},
        {"429", ExchangeEnd::answered, RequestSent::completely, 429, retry::Reason::busy},
        {"503", ExchangeEnd::answered, RequestSent::completely, 503, retry::Reason::busy},
        {"500", ExchangeEnd::answered, RequestSent::completely, 500, retry::Reason::none},
        {"200", ExchangeEnd::answered, RequestSent::completely, 200, retry::Reason::none},
        {"sent, then silence", ExchangeEnd::timed_out, RequestSent::completely, 0,
         retry::Reason::none},
        {"sent, then reset", ExchangeEnd::cut, RequestSent::completely, 0, retry::Reason::none},
        {"half sent, then reset", ExchangeEnd::cut, RequestSent::partly, 0, retry::Reason::none},
        {"called off", ExchangeEnd::cancelled, RequestSent::nothing, 0, retry::Reason::none},
        {"redirected, then refused", ExchangeEnd::not_connected, RequestSent::completely, 0,
         retry::Reason::none},
    };
    // Jitter fixed at 0.5 and the clock at now_ms make every wait predictable.
    retry::Sources sources{[] { return 0.5; }, [] { return now_ms; }};
    for (const Case& c : cases) {
        WebRequestArgs exchange;
        exchange.end = c.end;
        exchange.sent = c.sent;
        exchange.status = c.status;
        EXPECT_EQ(retry::reason(exchange), c.reason) << c.name;
        for (int repeat = 0; repeat < 5; ++repeat) {
            // A repeatable reason allows repeats 0 to 2 only, so at most three repeats follow the
            // first try.
            const bool allowed = c.reason != retry::Reason::none && repeat < 3;
            EXPECT_EQ(retry::wait_before_repeat(exchange, repeat, sources).has_value(), allowed)
                << c.name << " " << repeat;
        }
    }
    WebRequestArgs busy;
    busy.end = ExchangeEnd::answered;
    busy.status = 429;
    busy.raw_headers = "HTTP/1.1 429 Too Many Requests\r\nretry-after: 30\r\n\r\n";
    // A readable Retry-After, whatever the case of its name, replaces the back-off even on repeat
    // 0.
    EXPECT_EQ(retry::wait_before_repeat(busy, 0, sources), 30s) << "Retry-After wins";
    busy.raw_headers = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: later\r\n\r\n";
    // An unreadable one falls back to the back-off: repeat 1 at half jitter, 10 s × 0.5 = 5 s.
    EXPECT_EQ(retry::wait_before_repeat(busy, 1, sources), 5s) << "else the back-off";
}

// The run against the simulator, every wait on the fake clock: the jitter is always half.
class RetryRunTest : public ServiceTest {
  protected:
    // Signs in, fixes jitter and clock, and records into a fresh journal. The waiter hook stores
    // the status request count seen at each fake clock step.
    void SetUp() override {
        ServiceTest::SetUp();
        login_as_demo();
        ctx->retry_sources = {[] { return 0.5; }, [] { return now_ms; }};
        // The pid and test name keep directories of separate runs apart; leftovers are removed
        // first.
        dir = std::filesystem::temp_directory_path() /
              ("retry-run-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        recorder =
            std::make_unique<journal::Recorder>(dir / "journal.sqlite3", [](const std::string&) {});
        journal_recorder =
            std::make_unique<JournalPublishRecorder>(*recorder, window, sim->host(), "window");
        ctx->recorder = journal_recorder.get();
        // How many status requests the service had seen at each step of the fake clock.
        waiter.during_step = [this](int) { status_requests_at_step.push_back(status_requests()); };
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    int status_requests() const {
        int n = 0;
        // Counts only status-route exchanges; each comparison adds 0 or 1.
        for (const auto& ex : sim->service_exchanges()) n += ex.target == "/?c=upload&m=upload";
        return n;
    }
    // The record at index 0 is read after each run as the one just written; at throws if there is
    // none.
    journal::Record last_record() { return recorder->journal()->records().at(0); }

    std::filesystem::path dir;
    std::unique_ptr<journal::Recorder> recorder;
    std::unique_ptr<JournalPublishRecorder> journal_recorder;
    std::vector<int> status_requests_at_step;
};

TEST_F(RetryRunTest, BusyAnswersAreWaitedOutAndTheCountdownStartsAfterTheLastAttempt) {
    using Kind = relaysim::RouteFault::Kind;
    struct Case {
        const char* name;
        relaysim::RouteFault fault;
        // Whole seconds become steps: two 30 s waits make 60, the 503's 2.5 s back-off makes 3, a
        // date 10 s ahead makes 10, and waits of 2.5, 5 and 10 s make 3 + 5 + 10. The first
        // caption is what is left after step one, hence 29 for 30 s and 2 for 2.5 s.
        int wait_steps;  // steps of the fake clock before the status is sent again
        int attempts;
        journal::Outcome outcome;
        int http_status;
        const char* first_caption;
    };
    const Case cases[] = {
        {"429 twice, Retry-After 30 s",
         {Kind::busy, 2, 429, "30"},
         60,
         3,
         journal::Outcome::accepted,
         200,
         "29秒后重试"},
        // 2.5 s of back-off: two whole steps and a half one.
        {"503 once, no Retry-After",
         {Kind::busy, 1, 503},
         3,
         2,
         journal::Outcome::accepted,
         200,
         "2秒后重试"},
        {"429 as a date 10 s ahead",
         {Kind::busy, 1, 429, "Tue, 02 Jan 2024 03:04:15 GMT"},
         10,
         2,
         journal::Outcome::accepted,
         200,
         "9秒后重试"},
        // 2.5 s, 5 s, 10 s: three repeats, then the answer stands.
        {"429 every time",
         {Kind::busy, -1, 429},
         3 + 5 + 10,
         4,
         journal::Outcome::failed,
         429,
         "2秒后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->set_fault("status", c.fault);
        sim->clear_exchanges();
        // Interval "1" is what yields the 60 countdown steps after the last attempt.
        window.interval = "1";
        waiter.steps = 0;
        status_requests_at_step.clear();
        window.countdowns.clear();
        fill_posts(posts, {{"text", "", ""}});
        SendingRun run(*ctx);
        run();
        // The fault is cleared as soon as the run ends, before any checks.
        sim->set_fault("status", {});

        const auto record = last_record();
        EXPECT_EQ(journal::outcome_name(record.outcome), journal::outcome_name(c.outcome));
        EXPECT_EQ(record.attempts, c.attempts);
        EXPECT_EQ(record.http_status, c.http_status);
        EXPECT_EQ(status_requests(), c.attempts);
        // The waits before the repeats, then the whole one-minute countdown after the
        // last attempt.
        ASSERT_EQ(waiter.steps, c.wait_steps + 60);
        // The step right after the waits is the countdown's first, and by then every attempt has
        // gone out.
        EXPECT_EQ(status_requests_at_step.at(static_cast<std::size_t>(c.wait_steps)), c.attempts);
        // Each step of a wait says how many whole seconds are left after it, down to 0 as
        // the countdown does; the countdown between posts follows.
        ASSERT_EQ(window.countdowns.size(), static_cast<std::size_t>(c.wait_steps + 60));
        EXPECT_EQ(window.countdowns.front(), cp936(c.first_caption));
        EXPECT_EQ(window.countdowns.at(static_cast<std::size_t>(c.wait_steps - 1)),
                  cp936("0秒后重试"));
        EXPECT_EQ(window.countdowns.at(static_cast<std::size_t>(c.wait_steps)),
                  cp936("倒计时还剩59秒"));
        window.countdowns.clear();
        // Column 3 of the post list shows the post's final state.
        EXPECT_EQ(posts.get_cell(0, 3),
                  cp936(c.outcome == journal::Outcome::accepted ? "已发布" : "发布失败"));
    }
}

// After a stall, reset or close the request may have reached the service, so the outcome is
// unknown and exactly one status request is made; the shortened limits keep the stall brief and
// are reset at the end.
TEST_F(RetryRunTest, ARequestThatWentOutIsNeverSentAgain) {
    using Kind = relaysim::RouteFault::Kind;
    set_web_request_limits({2000ms, 500ms, 5000ms});
    for (const Kind kind : {Kind::stall, Kind::reset, Kind::close}) {
        sim->set_fault("status", {kind, 1});
        sim->clear_exchanges();
        window.interval = "0";
        fill_posts(posts, {{"text", "", ""}});
        SendingRun run(*ctx);
        run();
        const auto record = last_record();
        EXPECT_EQ(record.outcome, journal::Outcome::unknown) << static_cast<int>(kind);
        EXPECT_EQ(record.attempts, 1);
        EXPECT_EQ(status_requests(), 1);
    }
    set_web_request_limits(WebRequestLimits{});
}

TEST_F(RetryRunTest, NoConnectionIsTriedFourTimesAndAStopEndsTheWait) {
    // A port where nothing listens: every request fails before a byte is sent.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    ctx->service_host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    window.interval = "0";

    fill_posts(posts, {{"pic", "", "http://127.0.0.1/1.png"}});
    SendingRun run(*ctx);
    run();
    auto record = last_record();
    EXPECT_EQ(record.outcome, journal::Outcome::failed) << "the status was never sent";
    // The upload is repeated after 2.5, 5 and 10 s, which become 3 + 5 + 10 steps; the 5 s wait
    // starts at index 3 with 4 s left.
    EXPECT_EQ(record.attempts, 4) << "the upload: one try and three repeats";
    // No answer arrived, so no HTTP status is recorded.
    EXPECT_FALSE(record.http_status);
    EXPECT_EQ(waiter.steps, 3 + 5 + 10);
    EXPECT_EQ(window.countdowns.front(), cp936("2秒后重试"));
    EXPECT_EQ(window.countdowns.at(3), cp936("4秒后重试"));

    // A stop during the wait sends nothing more and leaves the post cancelled.
    std::atomic<bool> stop{false};
    ctx->stop = &stop;
    waiter.steps = 0;
    waiter.during_step = [&](int) { stop = true; };
    fill_posts(posts, {{"text", "", ""}});
    // A text post against the dead port: its first status attempt fails, the first wait step sets
    // stop, and the run ends with no repeat.
    run();
    record = last_record();
    EXPECT_EQ(record.outcome, journal::Outcome::cancelled);
    EXPECT_EQ(record.attempts, 1) << "the wait was ended before the repeat went out";
    EXPECT_EQ(waiter.steps, 1);
}

TEST_F(ServiceTest, SignInWaitsForTheNetworkWithinItsBudgetButNeverRetriesARefusal) {
    ctx->retry_sources = {[] { return 0.5; }, [] { return now_ms; }};
    window.name = "demo";
    window.pw = "wrong";
    // A wrong password is a refusal: returned at once, with no wait step.
    EXPECT_EQ(service_login_waiting(*ctx, 600s), LoginResult::refused);
    EXPECT_EQ(waiter.steps, 0);

    window.pw = "demo123";
    sim->stop();
    std::vector<milliseconds> waits;
    // With the simulator stopped the sign-in repeats with back-off waits of 2.5, 5, 10 and 20 s
    // and so on; the next would pass 60 s, so the last is cut to what remains, keeping the total
    // between 55 and 60 s.
    EXPECT_EQ(service_login_waiting(*ctx, 60s, [&](milliseconds w) { waits.push_back(w); }),
              LoginResult::no_network);
    EXPECT_EQ(window.login_caption, cp936("登录失败请重试"));
    // The back-off's waits, the last one cut to what is left of the minute.
    ASSERT_GE(waits.size(), 5u);
    EXPECT_EQ(waits[0], 2500ms);
    EXPECT_EQ(waits[1], 5000ms);
    EXPECT_EQ(waits[3], 20000ms);
    milliseconds total{0};
    for (const auto w : waits) total += w;
    EXPECT_LE(total, 60s);
    EXPECT_GE(total, 55s);
    // With no budget the call gives up at once, without any wait.
    EXPECT_EQ(service_login_waiting(*ctx, 0s, [&](milliseconds) { FAIL() << "no wait"; }),
              LoginResult::no_network);

    // The service comes back during the third step of the wait.
    waiter.during_step = [&](int step) {
        if (step == 3) {
            ASSERT_NE(sim->start(), 0);
            // Later attempts go to wherever the restarted simulator now listens, so the waiting
            // sign-in succeeds.
            ctx->service_host = sim->host();
        }
    };
    waiter.steps = 0;
    EXPECT_EQ(service_login_waiting(*ctx, 600s), LoginResult::signed_in);
    EXPECT_EQ(window.login_caption, cp936("恭喜你登录成功"));

    // A stop ends the wait.
    sim->stop();
    std::atomic<bool> stop{false};
    ctx->stop = &stop;
    waiter.during_step = [&](int) { stop = true; };
    // The simulator is down again; stop set in the first wait step makes the sign-in return
    // cancelled.
    EXPECT_EQ(service_login_waiting(*ctx, 600s), LoginResult::cancelled);
}

}  // namespace
}  // namespace pushdesk::testing
