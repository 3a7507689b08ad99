// The program is single-threaded: long work lets the window handle its messages through
// this seam. The app plugs in Qt; tests count passes and drive a fake clock.
#pragma once

#include <cstdint>

namespace pushdesk {

class EventPump {
  public:
    virtual ~EventPump() = default;
    // One pass over the pending window messages; handlers may run nested inside it.
    virtual void process_pending() = 0;
    // Milliseconds of a monotonic clock (the tick count).
    virtual std::uint64_t tick_ms() = 0;
};

// A pump with no window: processing does nothing, the tick is the steady clock.
class NullEventPump final : public EventPump {
  public:
    void process_pending() override {}
    std::uint64_t tick_ms() override;
};

}  // namespace pushdesk
