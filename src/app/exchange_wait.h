// The window's way of waiting for an exchange: the exchange runs on a worker thread while
// the window's thread waits in a nested event loop that paints, runs timers and serves
// sockets, holds the user's input (InputHold) and shows a busy cursor. The call returns
// only when the exchange has ended, so handlers stay in the order they always had.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "app/input_hold.h"
#include "http/exchange.h"

namespace pushdesk {

class MainWindow;

class QtExchangeWaiter final : public ExchangeWaiter {
  public:
    // Without `hold`, input is not held (a program without a window).
    explicit QtExchangeWaiter(InputHold* hold = nullptr);
    ~QtExchangeWaiter() override;
    QtExchangeWaiter(const QtExchangeWaiter&) = delete;
    QtExchangeWaiter& operator=(const QtExchangeWaiter&) = delete;

    void wait(const std::function<void()>& exchange) override;

  private:
    void work();
    void wait_in_loop();

    InputHold* hold_;
    bool waiting_ = false;
    std::mutex mutex_;
    std::condition_variable wake_worker_;
    std::condition_variable job_done_;
    const std::function<void()>* job_ = nullptr;
    std::atomic<bool> has_job_{false};
    std::atomic<bool> finished_{false};
    std::exception_ptr error_;
    QObject* loop_ = nullptr;  // told to quit when the job is done
    bool stopping_ = false;
    std::thread worker_;
};

// For the window's lifetime: its exchanges go through a QtExchangeWaiter, input is held
// while one runs, and closing the window calls off the running exchange and every later
// one. Built by the window before its first exchange (its parts().exchanges).
class WindowExchanges final : public QObject {
  public:
    explicit WindowExchanges(MainWindow& window);
    ~WindowExchanges() override;
    InputHold& hold() { return hold_; }

  private:
    InputHold hold_;
    QtExchangeWaiter waiter_;
};

}  // namespace pushdesk
