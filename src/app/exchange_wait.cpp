#include "app/exchange_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPushButton>
#include <QThread>
#include <chrono>

#include "app/main_window.h"

namespace pushdesk {

namespace {

using Clock = std::chrono::steady_clock;

// Most exchanges end within a few milliseconds. The caller first watches for the end for
// a millisecond (giving way to other threads), which covers a loopback exchange without a
// thread wake-up, then sleeps on it, and only starts a loop (and the busy cursor) for an
// exchange that outlasts a glance: no cursor flicker, and a pause this short does not show.
constexpr auto caller_watch = std::chrono::microseconds(1000);
constexpr auto caller_sleep = std::chrono::milliseconds(30);
// Handlers often make exchanges back to back; the worker watches for the next one briefly
// before it sleeps.
constexpr auto worker_watch = std::chrono::microseconds(30);

template <typename Done>
bool watch_until(Done done, std::chrono::microseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

QtExchangeWaiter::QtExchangeWaiter(InputHold* hold) : hold_(hold) {
    worker_ = std::thread([this] { work(); });
}

QtExchangeWaiter::~QtExchangeWaiter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_worker_.notify_one();
    worker_.join();
}

void QtExchangeWaiter::work() {
    for (;;) {
        watch_until([this] { return has_job_.load(std::memory_order_acquire); }, worker_watch);
        std::unique_lock lock(mutex_);
        wake_worker_.wait(lock, [this] { return job_ != nullptr || stopping_; });
        if (job_ == nullptr) return;
        const std::function<void()>& job = *job_;
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        job_ = nullptr;
        has_job_ = false;
        error_ = error;
        finished_.store(true, std::memory_order_release);
        if (loop_ != nullptr) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
        job_done_.notify_all();
    }
}

void QtExchangeWaiter::wait(const std::function<void()>& exchange) {
    // Only the window's thread waits in a loop, and only for one exchange at a time.
    QCoreApplication* const app = QCoreApplication::instance();
    if (waiting_ || app == nullptr || QThread::currentThread() != app->thread()) {
        exchange();
        return;
    }
    waiting_ = true;
    {
        const std::lock_guard lock(mutex_);
        job_ = &exchange;
        error_ = nullptr;
        finished_ = false;
        has_job_.store(true, std::memory_order_release);
    }
    wake_worker_.notify_one();
    const auto finished = [this] { return finished_.load(std::memory_order_acquire); };
    if (!watch_until(finished, caller_watch)) {
        std::unique_lock lock(mutex_);
        job_done_.wait_for(lock, caller_sleep, finished);
    }
    if (!finished()) wait_in_loop();
    waiting_ = false;
    std::exception_ptr error;
    {
        const std::lock_guard lock(mutex_);
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

void QtExchangeWaiter::wait_in_loop() {
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui) QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    if (hold_ != nullptr) hold_->begin();
    QEventLoop loop;
    {
        const std::lock_guard lock(mutex_);
        if (!finished_) loop_ = &loop;
    }
    if (!finished_) loop.exec();
    {
        std::unique_lock lock(mutex_);
        loop_ = nullptr;
        if (!finished_) {
            // Something ended every loop (the program is quitting): the exchange is called
            // off and is over within moments.
            lock.unlock();
            cancel_exchanges();
            lock.lock();
            job_done_.wait(lock, [this] { return finished_.load(); });
        }
    }
    if (hold_ != nullptr) hold_->end();
    if (gui) QGuiApplication::restoreOverrideCursor();
}

WindowExchanges::WindowExchanges(MainWindow& window)
    : QObject(&window), hold_(window, *window.按钮_退出程序), waiter_(&hold_) {
    setObjectName(QStringLiteral("window_exchanges"));
    // A new window may make exchanges again, whatever an earlier one called off.
    allow_exchanges();
    set_exchange_waiter(&waiter_);
    connect(&window, &MainWindow::closed, this, [this] {
        hold_.discard();
        cancel_exchanges();
    });
}

WindowExchanges::~WindowExchanges() {
    if (&exchange_waiter() == &waiter_) set_exchange_waiter(nullptr);
}

}  // namespace pushdesk
