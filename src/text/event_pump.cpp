/*
 * Supplies the windowless pump's tick as milliseconds of the steady, monotonic clock.
 */
#include "text/event_pump.h"

#include <chrono>

namespace pushdesk {

std::uint64_t NullEventPump::tick_ms() {
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so only differences between ticks mean anything.
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace pushdesk
