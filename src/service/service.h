// The relay service client: sign-in, the three publishing exchanges and the sending run.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "posts/post_list.h"
#include "service/service_window.h"
#include "text/event_pump.h"

namespace pushdesk {

enum class PostKind { text, picture, long_post };
const char* post_kind_name(PostKind kind);  // "text", "picture", "long"

// Told about every publication of a run: before its first request and after its last
// exchange. It only records; nothing it does changes the run.
class PublishRecorder {
  public:
    enum class Outcome { accepted, failed, cancelled };
    virtual ~PublishRecorder() = default;
    virtual void publishing(int row, PostKind kind, const std::string& text1,
                            const std::string& text2, const std::string& picture_address) = 0;
    virtual void published(Outcome outcome, int http_status,
                           const std::string& picture_reference) = 0;
};

// What the exchanges of the publication in progress have given so far.
struct PublishTrace {
    int status = 0;  // final HTTP status of the last exchange, 0 when none answered
    std::string picture_reference;
    bool cancelled = false;  // an exchange was left out because of `stop`
};

// Everything the client touches outside itself. `service_host` is host[:port].
struct ServiceContext {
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

// Signs out, signs in with the window's fields and checks the home page; writes 标签5.
void service_login(ServiceContext& ctx);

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

// The click on 按钮_开始发送. A click while a run is active is ignored; the pass count is
// taken once at the start, and a cursor at or past the list's end ends the run.
class SendingRun {
  public:
    explicit SendingRun(ServiceContext& ctx) : ctx_(ctx) {}
    void operator()();
    bool active() const { return active_; }

  private:
    ServiceContext& ctx_;
    bool active_ = false;
};

}  // namespace pushdesk
