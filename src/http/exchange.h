// How a caller waits for an exchange of web_request, and how exchanges are called off.
//
// The request engine knows no window: it hands each call to the installed waiter. The
// default runs the call on the calling thread. A window installs a waiter that runs it on
// a worker thread and keeps the window painting meanwhile; the call still returns only
// when the exchange has ended, so its callers stay plain blocking code.
#pragma once

#include <functional>

namespace pushdesk {

class ExchangeWaiter {
  public:
    virtual ~ExchangeWaiter() = default;
    // Runs `exchange` to its end, on this thread or another one, and returns after it.
    // An exception thrown by `exchange` reaches the caller.
    virtual void wait(const std::function<void()>& exchange) = 0;
};

// Every later call of web_request goes through `waiter`; nullptr restores the default.
// Swap it only while no exchange is running.
void set_exchange_waiter(ExchangeWaiter* waiter);
ExchangeWaiter& exchange_waiter();

// Calls off the exchange now running (it ends within about a tenth of a second) and every
// later one (it fails before it opens), until allow_exchanges(). A called-off exchange
// ends like any failed one: what arrived so far, usually an empty body and a blank header
// block. Safe from any thread.
void cancel_exchanges();
// The same from a signal handler: it only raises the flag, which the exchange now running
// sees at its next poll (within a second).
void cancel_exchanges_from_signal();
void allow_exchanges();
// True from cancel_exchanges() until allow_exchanges(): an exchange that failed while
// this holds was (or may have been) called off rather than failed on the network.
bool exchanges_cancelled();

}  // namespace pushdesk
