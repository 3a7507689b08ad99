#include "http/exchange.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "http/perform.h"

namespace pushdesk {

namespace {

class InlineWaiter final : public ExchangeWaiter {
  public:
    void wait(const std::function<void()>& exchange) override { exchange(); }
};

InlineWaiter inline_waiter;
std::atomic<ExchangeWaiter*> installed_waiter{nullptr};
std::atomic<bool> cancelled{false};

// The transfers now running, so that a cancel can wake their polls.
std::mutex running_mutex;
std::vector<CURLM*> running;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

class Running {
  public:
    explicit Running(CURLM* multi) : multi_(multi) {
        const std::lock_guard guard(running_mutex);
        running.push_back(multi_);
    }
    ~Running() {
        const std::lock_guard guard(running_mutex);
        running.erase(std::find(running.begin(), running.end(), multi_));
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    CURLM* multi_;
};

}  // namespace

void set_exchange_waiter(ExchangeWaiter* waiter) {
    installed_waiter = waiter;
}

ExchangeWaiter& exchange_waiter() {
    ExchangeWaiter* waiter = installed_waiter.load();
    return waiter != nullptr ? *waiter : inline_waiter;
}

void cancel_exchanges() {
    cancelled = true;
    const std::lock_guard guard(running_mutex);
    for (CURLM* multi : running) curl_multi_wakeup(multi);
}

void cancel_exchanges_from_signal() {
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may store it");
    cancelled = true;
}

void allow_exchanges() {
    cancelled = false;
}

bool exchanges_cancelled() {
    return cancelled.load();
}

namespace detail {

CURLcode perform_transfer(CURL* easy) {
    if (exchanges_cancelled()) return CURLE_ABORTED_BY_CALLBACK;
    // One multi handle per transfer, as curl_easy_perform has: no connection outlives it.
    const MultiHandle multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    {
        const Running registered(multi.get());
        for (;;) {
            int still_running = 0;
            if (curl_multi_perform(multi.get(), &still_running) != CURLM_OK) break;
            bool done = false;
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || still_running == 0) break;
            // The progress callback has had its turn in the perform above; while
            // resolving or connecting libcurl may not call it.
            if (exchanges_cancelled()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // The second a poll may last is what the stall watch counts on.
            if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

}  // namespace detail

}  // namespace pushdesk
