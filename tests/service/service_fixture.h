// A fake window, clock and waiter around the real service client, talking to a relay
// simulator started in-process on a free port.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/web_request.h"
#include "posts/post_list.h"
#include "relay_sim.h"
#include "service/service.h"
#include "text/text_rules.h"

namespace pushdesk::testing {

// Stands in for the service's event pump: process_pending only counts its calls, and tick_ms
// returns now, which only tests and FakeWaiter move.
class FakeClock final : public EventPump {
  public:
    void process_pending() override { ++passes; }
    std::uint64_t tick_ms() override { return now; }
    std::uint64_t now = 1'000'000;
    int passes = 0;
};

// Stands in for the window. Getters return the public fields that a test sets, and setters store
// into them, so a test can read back whatever the service wrote.
struct FakeWindow final : ServiceWindow {
    std::string name, pw, aid_text, interval = "1";
    bool remember = false;
    bool picture = false, longpost = false;
    std::string login_caption = cp936("登 录 状 态");
    std::string countdown;
    std::vector<std::string> countdowns;  // every caption written to 标签3
    std::function<void()> on_aid_read;

    std::string user_name() override { return name; }
    std::string password() override { return pw; }
    bool save_password_ticked() override { return remember; }
    void set_login_status(const std::string& caption) override { login_caption = caption; }
    // When on_aid_read is set, it runs on every read of the aid field, which lets a test change
    // state at that exact moment.
    std::string aid() override {
        if (on_aid_read) on_aid_read();
        return aid_text;
    }
    std::string interval_text() override { return interval; }
    bool picture_box_ticked() override { return picture; }
    void set_picture_box(bool ticked) override { picture = ticked; }
    bool long_box_ticked() override { return longpost; }
    void set_long_box(bool ticked) override { longpost = ticked; }
    // countdown holds only the latest caption, while countdowns keeps all of them in order.
    void set_countdown(const std::string& caption) override {
        countdown = caption;
        countdowns.push_back(caption);
    }
};

// Each step moves the fake clock just past the step and lets a test act "during" it.
struct FakeWaiter final : StepWaiter {
    explicit FakeWaiter(FakeClock& c) : clock(c) {}
    // The clock moves forward by step_ms + 1, so from 1,000,000 a 1000 ms step leaves now at
    // 1,001,001, just past the step's end. The method returns true every time, so a wait is never
    // cut short.
    bool wait_step(std::uint64_t step_ms) override {
        ++steps;
        clock.now += step_ms + 1;
        if (during_step) during_step(steps);
        return true;
    }
    FakeClock& clock;
    int steps = 0;
    std::function<void(int)> during_step;
};

// Rebuilds the list with four columns, then fills each row cell by cell. Cells after a short row's
// last value keep whatever add_row gave them. Afterwards row_count is set, next_row starts at 0,
// and the first row is selected if there is one.
inline void fill_posts(PostList& posts, const std::vector<std::vector<std::string>>& rows) {
    posts.clear_list();
    for (const char* title : {"微博内容1", "微博内容2", "图片地址", "发布状态"}) {
        posts.add_column(cp936(title), 125);
    }
    for (const auto& cells : rows) {
        int row = posts.add_row();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            posts.set_cell(row, static_cast<int>(c), cells[c]);
        }
    }
    posts.row_count = static_cast<int>(rows.size());
    posts.next_row = 0;
    if (!rows.empty()) posts.select_row(0);
}

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cookies stay in memory: a test never reads or writes the user's cookie file.
        set_cookie_store_path(std::filesystem::path());
        // Port 0 lets the simulator choose a free port, and a start that returns 0 fails the
        // setup.
        relaysim::Options options;
        options.port = 0;
        options.accounts["demo"] = "demo123";
        // The client sends code page 936; the service keeps its accounts in UTF-8.
        options.accounts["用户一"] = "p&=+% w";
        sim = std::make_unique<relaysim::RelaySim>(options);
        ASSERT_NE(sim->start(), 0);
        // The context holds the fixture's window, posts, clock and waiter, and reaches the
        // simulator through its host address.
        ctx = std::make_unique<ServiceContext>(
            ServiceContext{sim->host(), window, posts, clock, waiter});
    }

    // Signs in as demo, then clears the recorded exchanges so a test sees only its own traffic.
    void login_as_demo() {
        window.name = "demo";
        window.pw = "demo123";
        service_login(*ctx);
        ASSERT_EQ(window.login_caption, cp936("恭喜你登录成功"));
        sim->clear_exchanges();
    }

    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& ex : sim->service_exchanges()) out.push_back(ex.body);
        return out;
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& ex : sim->service_exchanges()) out.push_back(ex.method + " " + ex.target);
        return out;
    }

    std::unique_ptr<relaysim::RelaySim> sim;
    FakeClock clock;
    // waiter is declared after clock, so it is built with a clock that already exists.
    FakeWaiter waiter{clock};
    FakeWindow window;
    PostList posts;
    std::unique_ptr<ServiceContext> ctx;
};

inline std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace pushdesk::testing
