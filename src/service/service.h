// The relay service client: sign-in, the three publishing exchanges and the sending run.
#pragma once

#include <string>
#include <string_view>

#include "posts/post_list.h"
#include "service/service_window.h"
#include "text/event_pump.h"

namespace pushdesk {

// Everything the client touches outside itself. `service_host` is host[:port].
struct ServiceContext {
    std::string service_host;
    ServiceWindow& window;
    PostList& posts;
    EventPump& pump;  // passes while the random tail is drawn
    StepWaiter& waiter;
};

inline constexpr std::size_t long_post_threshold = 280;  // bytes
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
