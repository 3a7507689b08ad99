// The event pump of the real program: pending window messages are Qt's pending events.
#pragma once

#include <QElapsedTimer>

#include "text/event_pump.h"

namespace pushdesk {

class QtEventPump final : public EventPump {
  public:
    QtEventPump() { clock_.start(); }
    void process_pending() override;
    std::uint64_t tick_ms() override;

  private:
    QElapsedTimer clock_;
};

}  // namespace pushdesk
