// The relay service client: sign-in, the three publishing exchanges and the sending run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "posts/post_list.h"
#include "service/planner.h"
#include "service/retry.h"
#include "service/service_window.h"
#include "text/event_pump.h"

namespace pushdesk {

enum class PostKind : std::uint8_t { text, picture, long_post };
const char* post_kind_name(PostKind kind);  // "text", "picture", "long"

// Told about every publication of a run: before its first request and after its last
// exchange. It only records; nothing it does changes the run.
class PublishRecorder {
  public:
    // accepted: the status request was answered 2xx. unknown: it went out whole and no
    // answer came back (stall, reset, time limit, window closed, stop), so the post may
    // be online. cancelled: stopped before the status request went out whole. failed: the
    // service answered otherwise, or the status request could not be sent at all (an
    // earlier step failed, or no connection could be made).
    enum class Outcome { accepted, failed, cancelled, unknown };
    virtual ~PublishRecorder() = default;
    virtual void publishing(int row, PostKind kind, const std::string& text1,
                            const std::string& text2, const std::string& picture_address) = 0;
    // `attempts`: the publication's first try plus every repeat of its requests.
    virtual void published(Outcome outcome, int http_status, const std::string& picture_reference,
                           int attempts) = 0;
    // A request of the publication is sent again after `wait` (repeat counts from 1);
    // `http_status` is the answer that asked for it, 0 when no connection was made.
    virtual void repeating(int repeat, std::chrono::milliseconds wait, int http_status) {
        (void)repeat, (void)wait, (void)http_status;
    }
    // A row passed over without a request: its own time was more than the grace past when
    // its turn came (`missed`), or its send-time cell holds no time it can read.
    enum class PassedOver { missed, unreadable_time };
    virtual void passed_over(int row, PassedOver why, PostKind kind, const std::string& text1,
                             const std::string& text2, const std::string& picture_address) {
        (void)row, (void)why, (void)kind, (void)text1, (void)text2, (void)picture_address;
    }
    // The run is held by a pause (true) or goes on after one (false).
    virtual void paused(bool held) { (void)held; }
};

// What the exchanges of the publication in progress have given so far.
struct PublishTrace {
    int status = 0;  // final HTTP status of the last exchange, 0 when none answered
    std::string picture_reference;
    bool cancelled = false;  // stopped or called off before the status request went out whole
    bool status_unanswered = false;  // the status request went out whole, no answer came
    int repeats = 0;                 // requests sent again (retry.h)
};

// How a run times its rows beyond the interval of 编辑框1 (planner.h). With no send-time
// column, no jitter and no quiet hours it waits the interval after each post, as always.
struct RunTiming {
    plan::Settings settings;  // its interval is 编辑框1's, read at each turn
    // The wall clock in Unix milliseconds, the zone its times are read in, and the jitter's
    // draws in [0, 1): the system's when not set.
    std::function<std::int64_t()> now_ms{};
    const plan::Zone* zone = nullptr;
    plan::Random random{};
};

// Everything the client touches outside itself. `service_host` is host[:port].
struct ServiceContext {
    // A constructor rather than aggregate initialisation: GCC 12 at -O3 takes the members
    // an aggregate leaves to their defaults as maybe uninitialised and stops the build.
    ServiceContext(std::string host, ServiceWindow& window_, PostList& posts_, EventPump& pump_,
                   StepWaiter& waiter_)
        : service_host(std::move(host)),
          window(window_),
          posts(posts_),
          pump(pump_),
          waiter(waiter_) {}

    std::string service_host;
    ServiceWindow& window;
    PostList& posts;
    EventPump& pump;  // passes while the random tail is drawn
    StepWaiter& waiter;
    PublishRecorder* recorder = nullptr;
    // Once set, no further exchange starts (the one in flight completes) and no pass begins.
    const std::atomic<bool>* stop = nullptr;
    // Rows the run passes over without a request, a mark or a wait (none when empty).
    std::function<bool(int row)> skip_row{};
    PublishTrace trace{};
    // The jitter and the wall clock of the waits before a repeat.
    retry::Sources retry_sources = retry::Sources::system();
    RunTiming timing{};
    // While set, no post goes out and the countdown stands; cleared, the run goes on with
    // the next row (its own time, else a fresh interval from then).
    const std::atomic<bool>* paused = nullptr;
};

inline constexpr std::size_t long_post_threshold = 280;  // bytes

// The one rule for what a row becomes, used by the sending run, `check` and the dry run:
// a long post when its two texts together exceed 280 bytes, else a picture post when the
// picture address holds anything, else a text post.
inline PostKind post_kind(std::string_view text1, std::string_view text2,
                          std::string_view picture) {
    if (text1.size() + text2.size() > long_post_threshold) return PostKind::long_post;
    if (!picture.empty()) return PostKind::picture;
    return PostKind::text;
}
inline constexpr int minute_ms = 60000;
inline constexpr int countdown_step_ms = 1000;

enum class LoginResult {
    signed_in,
    refused,     // the service answered, and the home page shows no sign-in
    no_network,  // not signed in, and an exchange could not connect or ran out of time
    cancelled,   // called off or stopped
};

// Signs out, signs in with the window's fields and checks the home page; writes 标签5.
LoginResult service_login(ServiceContext& ctx);

// service_login, repeated while it fails for lack of network (never when refused), with
// the back-off of retry.h (but at least a second between tries), until `budget` has
// passed (the waits plus the time the tries took); 0 tries once. The waits go through ctx.waiter;
// `on_wait` hears of each.
LoginResult service_login_waiting(
    ServiceContext& ctx, std::chrono::milliseconds budget,
    const std::function<void(std::chrono::milliseconds wait)>& on_wait = {});

// The picture reference cut from the service's answer; "" when there is none.
std::string upload_picture_by_address(ServiceContext& ctx, const std::string& address);
std::string render_long_post(ServiceContext& ctx, const std::string& laid_out_text);

// `status_value` is already encoded; the reference and the aid are encoded here. True
// when the service answered with a 2xx status.
bool publish_status(ServiceContext& ctx, const std::string& status_value,
                    const std::string& picture_reference, const std::string& aid);

// Each publishes one row of the post list whole or not at all; true when the service
// accepted the status.
bool publish_text_post(ServiceContext& ctx, int row);
bool publish_picture_post(ServiceContext& ctx, int row);
bool publish_long_post(ServiceContext& ctx, int row);

// The captions of 标签3 besides the countdown, each short enough for its 100 pixels.
std::string quiet_caption(const std::string& resume_hh_mm);  // "静默至07:00"
std::string paused_caption();                                // "已暂停发送"
// While a request waits to be sent again: "4秒后重试".
std::string retry_caption(std::int64_t seconds);

// The click on 按钮_开始发送. A click while a run is active is ignored; the pass count is
// taken once at the start, and a cursor at or past the list's end ends the run. Each row
// goes out when the planner says; the wait after a post counts down to the next row's turn.
class SendingRun {
  public:
    explicit SendingRun(ServiceContext& ctx) : ctx_(ctx) {}
    void operator()();
    bool active() const { return active_; }

  private:
    struct Turn;
    enum class WaitEnd { due, ended, paused };
    std::int64_t now_ms() const;
    plan::RowTime row_time(int row) const;
    plan::Planned plan_row(int row, std::int64_t now_ms) const;
    WaitEnd count_down(const plan::Planned& planned, std::int64_t from_ms, std::int64_t target_ms,
                       bool on_time = false);
    std::optional<std::int64_t> own_time_ms(const plan::RowTime& time,
                                            const plan::Planned& planned) const;
    bool hold_while_paused();
    void pass_over(int row, PublishRecorder::PassedOver why);

    ServiceContext& ctx_;
    bool active_ = false;
    // Of the run in progress: when its last post went out (Unix ms), and since when a row without a
    // time counts its interval (the later of that and the end of a pause).
    std::optional<std::int64_t> previous_post_ms_;
    std::optional<plan::Instant> interval_from_;
};

}  // namespace pushdesk
