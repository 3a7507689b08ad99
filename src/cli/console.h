// The window seam on a terminal or a log: the run's fields come from post.ini and the
// options, its captions become a progress line or timestamped log lines, and its waits
// end early on SIGINT / SIGTERM.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "cli/common.h"
#include "service/service.h"
#include "service/service_window.h"

namespace pushdesk::cli {

// SIGINT and SIGTERM set the flag, wake a waiting step and call off the exchange in
// flight, as closing the window does; installed for one scope.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    const std::atomic<bool>& flag() const;
    int wake_fd() const;  // readable once a signal came
};

// SIGTSTP pauses a run and SIGCONT resumes it, as 暂停发送 and 继续发送 do in the window;
// installed for one scope. The flag is what the sending run's `paused` points at.
class PauseSignals {
  public:
    PauseSignals();
    ~PauseSignals();
    PauseSignals(const PauseSignals&) = delete;
    PauseSignals& operator=(const PauseSignals&) = delete;
    const std::atomic<bool>& flag() const;
    // Once the pause is told: the process stops itself as SIGTSTP's default would, so a
    // shell gets its prompt back; SIGCONT (fg, kill -CONT) wakes it and the run goes on.
    static void stop_process();
};

// Raises the signal that stopped the last run again, with its default action, once the
// run's records are complete: a service manager then sees a stop rather than a failure.
// Returns only when no signal stopped it.
void reraise_stop_signal();

class ConsoleOutput {
  public:
    ConsoleOutput(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    bool terminal() const { return terminal_; }
    // A line of its own; to the journal (JOURNAL_STREAM) with its priority.
    void log(const std::string& utf8_line, Priority priority = Priority::progress);
    void progress(const std::string& utf8_line);  // rewritten in place on a terminal
    void end_progress();

  private:
    std::FILE* out_;
    bool terminal_;
    bool progress_shown_ = false;
};

class ConsoleWindow final : public ServiceWindow {
  public:
    ConsoleWindow(std::string name, std::string password, std::string aid, std::string interval)
        : name_(std::move(name)),
          password_(std::move(password)),
          aid_(std::move(aid)),
          interval_(std::move(interval)) {}
    std::string user_name() override { return name_; }
    std::string password() override { return password_; }
    bool save_password_ticked() override { return false; }  // a session sign-in only
    void set_login_status(const std::string& caption) override { login_status_ = caption; }
    std::string aid() override { return aid_; }
    std::string interval_text() override { return interval_; }
    bool picture_box_ticked() override { return picture_; }
    void set_picture_box(bool ticked) override { picture_ = ticked; }
    bool long_box_ticked() override { return long_; }
    void set_long_box(bool ticked) override { long_ = ticked; }
    void set_countdown(const std::string& caption) override;

    const std::string& login_status() const { return login_status_; }
    // Called with each countdown caption (code page 936).
    std::function<void(const std::string&)> on_countdown;

  private:
    std::string name_, password_, aid_, interval_;
    std::string login_status_;
    bool picture_ = false, long_ = false;
};

// Sleeps a step on the steady clock; false once a stop signal came or the run is done.
class ConsoleWaiter final : public StepWaiter {
  public:
    ConsoleWaiter(const StopSignals& signals, std::optional<std::uint64_t> step_override)
        : signals_(signals), override_(step_override) {}
    bool wait_step(std::uint64_t step_ms) override;
    // After the last post there is nothing to wait for.
    void finish() { finished_ = true; }
    // No wait comes any more: the last post is out or a stop signal came.
    bool done() const { return finished_ || signals_.flag().load(); }

  private:
    const StopSignals& signals_;
    std::optional<std::uint64_t> override_;
    bool finished_ = false;
};

// The password from the terminal without echo; nullopt when stdin is no terminal.
std::optional<std::string> prompt_password(const std::string& utf8_prompt);

}  // namespace pushdesk::cli
