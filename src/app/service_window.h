// The relay service client's view of the main window, its one-second wait, and the
// object that owns both for the window's lifetime (a child of the window).
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <optional>

#include "service/service.h"
#include "service/service_window.h"

namespace pushdesk {

class MainWindow;

class MainServiceWindow final : public ServiceWindow {
  public:
    explicit MainServiceWindow(MainWindow& window) : window_(window) {}
    std::string user_name() override;
    std::string password() override;
    bool save_password_ticked() override;
    void set_login_status(const std::string& caption) override;
    std::string aid() override;
    std::string interval_text() override;
    bool picture_box_ticked() override;
    void set_picture_box(bool ticked) override;
    bool long_box_ticked() override;
    void set_long_box(bool ticked) override;
    void set_countdown(const std::string& caption) override;

  private:
    MainWindow& window_;
};

// A nested event loop per step, woken by a precise timer and ended once the tick count
// says more than the step has passed. Once the window is closing every wait gives up.
class QtStepWaiter final : public StepWaiter {
  public:
    explicit QtStepWaiter(EventPump& clock) : clock_(clock) {}
    bool wait_step(std::uint64_t step_ms) override;
    void abort() { aborted_ = true; }
    bool aborted() const { return aborted_; }
    // Tests run whole countdowns fast by shortening every step.
    void set_step_override(std::optional<std::uint64_t> step_ms) { override_ = step_ms; }

  private:
    EventPump& clock_;
    bool aborted_ = false;
    std::optional<std::uint64_t> override_;
};

// The window's login and sending run (its parts().service, object name "service_actions").
class ServiceActions final : public QObject {
    Q_OBJECT

  public:
    explicit ServiceActions(MainWindow& window);
    void login();
    void start_run();
    QtStepWaiter& waiter() { return waiter_; }
    SendingRun& run() { return run_; }
    ServiceContext& context() { return context_; }

    // A run that 开始发送 started is in progress (held or not).
    bool running() const { return running_; }
    // Holds the run in progress before its next post (its countdown stands), and lets it
    // go on with the next row. Nothing happens without a run.
    void pause();
    void resume();
    bool paused() const { return paused_.load(); }

  signals:
    // Around a sending run that 开始发送 starts (not one it finds running already).
    void run_started();
    void run_ended();
    // A run started or ended, or was held or let go.
    void run_state_changed();

  private:
    MainWindow& window_;
    // Read by the run at every step of its waits.
    std::atomic<bool> paused_{false};
    bool running_ = false;
    MainServiceWindow view_;
    QtStepWaiter waiter_;
    ServiceContext context_;
    SendingRun run_;
};

}  // namespace pushdesk
