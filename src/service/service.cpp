#include "service/service.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "http/encoding.h"
#include "http/exchange.h"
#include "http/text_extract.h"
#include "http/web_request.h"
#include "posts/import.h"
#include "text/long_text.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

const char* const picture_left_marker = "\"msg\":\"";
const char* const picture_right_marker = "\", \"name\"";

std::string service_url(const ServiceContext& ctx, std::string_view target) {
    return "http://" + ctx.service_host + std::string(target);
}

// A body holds bytes; the program's texts stop at the first NUL.
std::string body_text(const std::string& body) {
    return body.substr(0, body.find('\0'));
}

bool stopping(const ServiceContext& ctx) {
    return ctx.stop != nullptr && ctx.stop->load();
}

std::string get(const ServiceContext& ctx, std::string_view target, ExchangeEnd& end) {
    WebRequestArgs args;
    args.url = service_url(ctx, target);
    std::string text = body_text(web_request(args));
    end = args.end;
    return text;
}

struct PostAnswer {
    std::string text;
    int status = 0;
    ExchangeEnd end = ExchangeEnd::answered;
};

const char* const status_target = "/?c=upload&m=upload";

// Waits in countdown steps, so the window stays usable and a stop ends it; false when
// the run has to end. `caption`, when given, is shown before each step with the whole
// seconds left after it, as the countdown between posts does.
bool wait_before_repeat(ServiceContext& ctx, std::chrono::milliseconds wait,
                        const std::function<std::string(std::int64_t)>& caption = {}) {
    for (std::int64_t left = wait.count(); left > 0;) {
        if (stopping(ctx)) return false;
        const std::int64_t step = std::min<std::int64_t>(left, countdown_step_ms);
        if (caption) {
            ctx.window.set_countdown(
                caption((left - step + countdown_step_ms - 1) / countdown_step_ms));
        }
        if (!ctx.waiter.wait_step(static_cast<std::uint64_t>(step))) return false;
        left -= step;
    }
    return !stopping(ctx);
}

// `repeatable`: the publishing requests are sent again when the service cannot have acted
// on them (retry.h); the sign-in's are not.
PostAnswer post_form(ServiceContext& ctx, std::string_view target, const std::string& form,
                     bool repeatable) {
    for (int repeat = 0;; ++repeat) {
        if (stopping(ctx)) {
            ctx.trace.cancelled = true;
            return {};
        }
        WebRequestArgs args;
        args.url = service_url(ctx, target);
        args.method = 1;
        args.body_text = form;
        PostAnswer answer;
        answer.text = body_text(web_request(args));
        answer.status = args.status;
        answer.end = args.end;
        ctx.trace.status = answer.status;
        // A status request that went out whole may have been applied, whatever ended it.
        const bool status_out = target == status_target && args.sent == RequestSent::completely;
        if (status_out && args.end != ExchangeEnd::answered) ctx.trace.status_unanswered = true;
        // Called off (the window is closing) rather than failed on the network.
        if ((exchanges_cancelled() || args.end == ExchangeEnd::cancelled) && !status_out) {
            ctx.trace.cancelled = true;
        }
        if (!repeatable) return answer;
        const auto wait = retry::wait_before_repeat(args, repeat, ctx.retry_sources);
        if (!wait) return answer;
        if (ctx.recorder != nullptr) ctx.recorder->repeating(repeat + 1, *wait, args.status);
        // The label counts the wait down (else it would show the last countdown's 0 for
        // minutes). Ended while waiting: the request was not sent again.
        if (!wait_before_repeat(ctx, *wait, retry_caption)) {
            ctx.trace.cancelled = true;
            return answer;
        }
        ++ctx.trace.repeats;
    }
}

std::string picture_reference(const std::string& answer) {
    return text_between(answer, picture_left_marker, picture_right_marker);
}

std::string text_status_value(const ServiceContext& ctx, int row) {
    return url_encode_utf8(ctx.posts.get_cell(row, 0)) + " " +
           url_encode_utf8(ctx.posts.get_cell(row, 1));
}

}  // namespace

const char* post_kind_name(PostKind kind) {
    switch (kind) {
        case PostKind::picture:
            return "picture";
        case PostKind::long_post:
            return "long";
        case PostKind::text:
            break;
    }
    return "text";
}

LoginResult service_login(ServiceContext& ctx) {
    // Only these say the network let the sign-in down; a cut or odd answer came from a
    // service that is there.
    bool unreachable = false, called_off = false;
    const auto note = [&](ExchangeEnd end) {
        unreachable |= end == ExchangeEnd::not_connected || end == ExchangeEnd::timed_out;
        called_off |= end == ExchangeEnd::cancelled;
    };
    ExchangeEnd end = ExchangeEnd::answered;
    get(ctx, "/?c=login&m=index_logout", end);
    note(end);

    const bool remember = ctx.window.save_password_ticked();
    const std::string name = ctx.window.user_name();
    const std::string password = ctx.window.password();
    // Encoded byte for byte, so "&", "=", "+" and "%" reach the service as typed.
    std::string form = "action=submit&to=%2F&username=" + percent_encode_bytes(name) +
                       "&password=" + percent_encode_bytes(password);
    if (remember) form += "&cookietime=2592000";
    note(post_form(ctx, "/?c=login&m=index_login", form, false).end);

    // The home page is asked for by the bare host address, which is also its Referer.
    const std::string home = get(ctx, "", end);
    note(end);
    const bool signed_in = contains_text(home, cp936("退出登录"));
    ctx.window.set_login_status(signed_in ? cp936("恭喜你登录成功") : cp936("登录失败请重试"));
    if (signed_in) return LoginResult::signed_in;
    if (called_off || stopping(ctx)) return LoginResult::cancelled;
    return unreachable ? LoginResult::no_network : LoginResult::refused;
}

LoginResult service_login_waiting(ServiceContext& ctx, std::chrono::milliseconds budget,
                                  const std::function<void(std::chrono::milliseconds)>& on_wait) {
    using std::chrono::milliseconds;
    milliseconds spent{0};
    for (int repeat = 0;; ++repeat) {
        const auto started = std::chrono::steady_clock::now();
        const LoginResult result = service_login(ctx);
        spent +=
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        if (result != LoginResult::no_network || spent >= budget) return result;
        // At least a second between tries, however the jitter falls.
        const milliseconds wait =
            std::min(std::max(retry::backoff(repeat, ctx.retry_sources.unit()), milliseconds(1000)),
                     budget - spent);
        if (on_wait) on_wait(wait);
        if (!wait_before_repeat(ctx, wait)) return LoginResult::cancelled;
        spent += wait;
    }
}

std::string upload_picture_by_address(ServiceContext& ctx, const std::string& address) {
    ctx.trace.picture_reference = picture_reference(
        post_form(ctx, "/?c=ajax&m=upload_url_img", "img_url=" + url_encode_utf8(address), true)
            .text);
    return ctx.trace.picture_reference;
}

std::string render_long_post(ServiceContext& ctx, const std::string& laid_out_text) {
    ctx.trace.picture_reference = picture_reference(
        post_form(ctx, "/?c=ajax&m=upload_changweibo",
                  "content=" + url_encode_utf8(laid_out_text) + "&title=&author=", true)
            .text);
    return ctx.trace.picture_reference;
}

bool publish_status(ServiceContext& ctx, const std::string& status_value,
                    const std::string& picture_reference, const std::string& aid) {
    const PostAnswer answer =
        post_form(ctx, status_target,
                  "status=" + status_value + "&imgurl=" + url_encode_utf8(picture_reference) +
                      "&aid=" + url_encode_utf8(aid) + "&sendtime=",
                  true);
    return answer.status >= 200 && answer.status <= 299;
}

bool publish_text_post(ServiceContext& ctx, int row) {
    const std::string status = text_status_value(ctx, row);
    return publish_status(ctx, status, std::string(), ctx.window.aid());
}

bool publish_picture_post(ServiceContext& ctx, int row) {
    const std::string reference = upload_picture_by_address(ctx, ctx.posts.get_cell(row, 2));
    // Without its picture the post would go out as something else than prepared.
    if (reference.empty()) return false;
    const std::string status = text_status_value(ctx, row);
    return publish_status(ctx, status, reference, ctx.window.aid());
}

bool publish_long_post(ServiceContext& ctx, int row) {
    const std::string joined = ctx.posts.get_cell(row, 0) + ctx.posts.get_cell(row, 1);
    const std::string laid_out = layout_long_text(joined, 40, false, false, 4);
    const std::string reference = render_long_post(ctx, laid_out);
    // The status alone is a fixed phrase: without the picture the whole text would be lost.
    if (reference.empty()) return false;
    const std::string tail = random_text(6, std::nullopt, ctx.pump);
    const std::string status = url_encode_utf8(cp936("这是一个长微博") + tail);
    return publish_status(ctx, status, reference, ctx.window.aid());
}

std::string quiet_caption(const std::string& resume_hh_mm) {
    return cp936("静默至") + resume_hh_mm;
}

std::string paused_caption() {
    return cp936("已暂停发送");
}

std::string retry_caption(std::int64_t seconds) {
    return std::to_string(seconds) + cp936("秒后重试");
}

namespace {

const plan::SystemZone system_zone;

std::string hh_mm(plan::Instant at, const plan::Zone& zone) {
    const plan::LocalTime t = plan::to_local(at, zone);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
    return text;
}

const plan::Zone& zone_of(const ServiceContext& ctx) {
    return ctx.timing.zone != nullptr ? *ctx.timing.zone : system_zone;
}

bool held(const ServiceContext& ctx) {
    return ctx.paused != nullptr && ctx.paused->load();
}

}  // namespace

// The next row's plan, made when the wait after a post began, and whether that wait ran
// to its end: the row then goes at once, however far the wall clock has moved meanwhile.
struct SendingRun::Turn {
    int row;
    std::uint64_t generation;
    plan::Planned planned;
    bool counted = false;
};

std::int64_t SendingRun::now_ms() const {
    if (ctx_.timing.now_ms) return ctx_.timing.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

plan::RowTime SendingRun::row_time(int row) const {
    const int column = send_time_column(ctx_.posts);
    if (column < 0 || row < 0 || row >= ctx_.posts.rows()) return {};
    return plan::read_row_time(ctx_.posts.cell_view(row, column));
}

plan::Planned SendingRun::plan_row(int row, std::int64_t at_ms) const {
    plan::Settings settings = ctx_.timing.settings;
    settings.interval = plan::minutes{read_integer(ctx_.window.interval_text())};
    const plan::RowTime time = row_time(row);
    // A row without a time counts its interval from the last post, or from a pause's end.
    std::optional<plan::Instant> previous_post;
    if (previous_post_ms_) previous_post = plan::instant_of_ms(*previous_post_ms_);
    plan::Start start{plan::instant_of_ms(at_ms), time.time ? previous_post : interval_from_};
    const plan::Random& random = ctx_.timing.random;
    return plan::make_plan({time.time}, settings, start, zone_of(ctx_),
                           random ? random : plan::Random([] { return 0.5; }))
        .front();
}

// Counts down in whole seconds from `from_ms` to `target_ms` on the wall clock. The steps
// set the pace, as they always have; a wall clock a whole step past the target (the machine
// slept) ends the wait at once. `on_time`: the last step ends at the target by the wall
// clock, however long the steps before it took, instead of a whole step on.
SendingRun::WaitEnd SendingRun::count_down(const plan::Planned& planned, std::int64_t from_ms,
                                           std::int64_t target_ms, bool on_time) {
    const std::int64_t total_ms = std::max<std::int64_t>(target_ms - from_ms, 0);
    const std::int64_t steps = (total_ms + countdown_step_ms - 1) / countdown_step_ms;
    const bool quiet = (planned.warnings & plan::quiet_held) != 0;
    const std::string quiet_text =
        quiet ? quiet_caption(hh_mm(planned.at, zone_of(ctx_))) : std::string();
    for (std::int64_t k = 1; k <= steps; ++k) {
        if (held(ctx_)) return WaitEnd::paused;
        ctx_.window.set_countdown(
            quiet ? quiet_text : cp936("倒计时还剩") + std::to_string(steps - k) + cp936("秒"));
        const std::int64_t step =
            on_time && k == steps
                ? std::clamp<std::int64_t>(target_ms - now_ms(), 1, countdown_step_ms)
                : countdown_step_ms;
        if (!ctx_.waiter.wait_step(static_cast<std::uint64_t>(step))) return WaitEnd::ended;
        if (k < steps && now_ms() > target_ms + countdown_step_ms) break;
    }
    return WaitEnd::due;
}

// A row planned for its own send time goes out at that time to the millisecond, unless
// that would come less than the minimum gap after the last post (which the planner counts
// in whole seconds). None for any other row: its wait keeps whole steps.
std::optional<std::int64_t> SendingRun::own_time_ms(const plan::RowTime& time,
                                                    const plan::Planned& planned) const {
    if (!time.time || plan::to_instant(*time.time, zone_of(ctx_)) != planned.at) {
        return std::nullopt;
    }
    const std::int64_t at = plan::unix_ms(planned.at);
    const std::int64_t gap_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx_.timing.settings.min_gap).count();
    if (previous_post_ms_ && at < *previous_post_ms_ + gap_ms) return std::nullopt;
    return at;
}

// False when the run has to end while it is held.
bool SendingRun::hold_while_paused() {
    // The caption first: a command line's recorder may stop the process when told.
    ctx_.window.set_countdown(paused_caption());
    if (ctx_.recorder != nullptr) ctx_.recorder->paused(true);
    while (held(ctx_)) {
        if (stopping(ctx_) || !ctx_.waiter.wait_step(countdown_step_ms)) return false;
    }
    if (stopping(ctx_)) return false;
    interval_from_ = plan::instant_of_ms(now_ms());
    if (ctx_.recorder != nullptr) ctx_.recorder->paused(false);
    return true;
}

void SendingRun::pass_over(int row, PublishRecorder::PassedOver why) {
    PostList& posts = ctx_.posts;
    // Selected as a row being sent is: the run's place shows, and so does its mark.
    posts.select_row(row);
    if (ctx_.recorder != nullptr) {
        ctx_.recorder->passed_over(
            row, why,
            post_kind(posts.cell_view(row, 0), posts.cell_view(row, 1), posts.cell_view(row, 2)),
            posts.get_cell(row, 0), posts.get_cell(row, 1), posts.get_cell(row, 2));
    }
    posts.set_cell(
        row, 3, why == PublishRecorder::PassedOver::missed ? cp936("已错过") : cp936("时间无效"));
    posts.next_row = row + 1;
}

void SendingRun::operator()() {
    if (active_) return;
    active_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{active_};
    previous_post_ms_.reset();
    interval_from_.reset();
    std::optional<Turn> next;

    PostList& posts = ctx_.posts;
    ServiceWindow& window = ctx_.window;
    const int passes = posts.row_count;
    for (int pass = 0; pass < passes; ++pass) {
        if (stopping(ctx_)) break;
        if (held(ctx_)) {
            if (!hold_while_paused()) return;
            next.reset();
        }
        const int cursor = posts.next_row;
        // Past the end there is nothing to publish, and nothing to wait for.
        if (cursor < 0 || cursor >= posts.row_count) break;
        if (ctx_.skip_row && ctx_.skip_row(cursor)) {
            posts.next_row = cursor + 1;
            continue;
        }

        const plan::RowTime time = row_time(cursor);
        if (time.unreadable) {
            pass_over(cursor, PublishRecorder::PassedOver::unreadable_time);
            continue;
        }
        std::optional<Turn> turn;
        if (next && next->row == cursor && next->generation == posts.generation()) turn = next;
        next.reset();
        const std::int64_t now = now_ms();
        if (!turn) turn = Turn{cursor, posts.generation(), plan_row(cursor, now)};
        // However the wait went, a row whose time is past the grace by the wall clock is
        // missed: the machine may have slept through its slot.
        if (time.time && !turn->planned.missed) {
            turn->planned.missed =
                plan::to_instant(*time.time, zone_of(ctx_)) + ctx_.timing.settings.grace <
                plan::instant_of_ms(now);
        }
        if (turn->planned.missed) {
            pass_over(cursor, PublishRecorder::PassedOver::missed);
            continue;
        }
        if (!turn->counted && turn->planned.at > plan::instant_of_ms(now)) {
            const std::uint64_t list_before = posts.generation();
            const auto on_time = own_time_ms(time, turn->planned);
            const WaitEnd end =
                count_down(turn->planned, now, on_time ? *on_time : plan::unix_ms(turn->planned.at),
                           on_time.has_value());
            if (end == WaitEnd::ended) return;
            // Held, or the list replaced during the wait: this pass starts again.
            if (end == WaitEnd::paused || posts.generation() != list_before) {
                --pass;
                continue;
            }
        }

        posts.select_row(cursor);
        const PostKind kind = post_kind(posts.cell_view(cursor, 0), posts.cell_view(cursor, 1),
                                        posts.cell_view(cursor, 2));
        // The boxes change in the order the window has always seen them change.
        if (kind == PostKind::long_post) {
            window.set_long_box(true);
            window.set_picture_box(false);
        } else {
            window.set_picture_box(kind == PostKind::picture);
            window.set_long_box(false);
        }

        const std::uint64_t list_before = posts.generation();
        ctx_.trace = PublishTrace{};
        if (ctx_.recorder != nullptr) {
            ctx_.recorder->publishing(cursor, kind, posts.get_cell(cursor, 0),
                                      posts.get_cell(cursor, 1), posts.get_cell(cursor, 2));
        }
        bool published = false;
        if (window.picture_box_ticked()) {
            published = publish_picture_post(ctx_, cursor);
        } else if (!window.long_box_ticked()) {
            published = publish_text_post(ctx_, cursor);
        } else {
            published = publish_long_post(ctx_, cursor);
        }
        if (ctx_.recorder != nullptr) {
            using Outcome = PublishRecorder::Outcome;
            ctx_.recorder->published(published                      ? Outcome::accepted
                                     : ctx_.trace.status_unanswered ? Outcome::unknown
                                     : ctx_.trace.cancelled         ? Outcome::cancelled
                                                                    : Outcome::failed,
                                     ctx_.trace.status, ctx_.trace.picture_reference,
                                     1 + ctx_.trace.repeats);
        }
        const std::int64_t posted_ms = now_ms();
        previous_post_ms_ = posted_ms;
        interval_from_ = plan::instant_of_ms(posted_ms);

        // An import nested inside the publishing (the random tail lets the window run)
        // has replaced the list and reset the cursor: leave the new list alone.
        if (posts.generation() == list_before && posts.next_row == cursor) {
            posts.set_cell(cursor, 3, published ? cp936("已发布") : cp936("发布失败"));
            // Advanced before the wait, so an import during the wait restarts the run on
            // the new list's first row.
            posts.next_row = cursor + 1;
        }

        // The wait after a post lasts until the next row's turn; after the last row, and
        // for a row without a time, that is an interval.
        int following = posts.next_row;
        while (ctx_.skip_row && following >= 0 && following < posts.row_count &&
               ctx_.skip_row(following)) {
            ++following;
        }
        const bool in_list = following >= 0 && following < posts.row_count;
        const plan::RowTime following_time = in_list ? row_time(following) : plan::RowTime{};
        // A row that will be passed over is marked at its turn, with no wait for it.
        if (following_time.unreadable) continue;
        Turn after{following, posts.generation(),
                   in_list ? plan_row(following, posted_ms) : plan_row(-1, posted_ms)};
        if (after.planned.missed) continue;
        const plan::Instant posted = plan::instant_of_ms(posted_ms);
        const auto on_time = own_time_ms(following_time, after.planned);
        const WaitEnd end = count_down(
            after.planned, posted_ms,
            on_time ? *on_time
                    : posted_ms + plan::unix_ms(after.planned.at) - plan::unix_ms(posted),
            on_time.has_value());
        if (end == WaitEnd::ended) return;
        after.counted = end == WaitEnd::due;
        if (in_list) next = after;
    }
}

}  // namespace pushdesk
