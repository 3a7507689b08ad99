/*
 * Runs Qt's pending events for the pump and measures milliseconds since the pump was built.
 */
#include "app/qt_event_pump.h"

#include <QCoreApplication>

namespace pushdesk {

void QtEventPump::process_pending() {
    QCoreApplication::processEvents();
}

std::uint64_t QtEventPump::tick_ms() {
    return static_cast<std::uint64_t>(clock_.elapsed());
}

}  // namespace pushdesk
