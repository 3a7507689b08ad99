// Countdown accuracy over a 60-step wait, and how long a window event waits to be handled
// while a step runs. Both use the program's own waiter and clock.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/qt_event_pump.h"
#include "app/service_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time from a to b in milliseconds, as a double so that waits shorter than a millisecond
// keep their fraction.
double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes the values by copy before sorting them; the index floor(p*(n-1)) picks a sample without
// interpolating. With 101 delays, p 0.99 gives index 99 and p 1.0 the largest. Empty input gives
// 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_CountdownSixtySteps(benchmark::State& state) {
    pushdesk::QtEventPump clock;
    pushdesk::QtStepWaiter waiter(clock);
    std::vector<double> steps;
    double total = 0;
    // One iteration of sixty steps: the manual time is the whole wait, and steps keeps each step's
    // own length for the min and max counters.
    for (auto _ : state) {
        steps.clear();
        const auto begin = Clock::now();
        for (int k = 0; k < 60; ++k) {
            const auto start = Clock::now();
            waiter.wait_step(1000);
            steps.push_back(ms_between(start, Clock::now()));
        }
        total = ms_between(begin, Clock::now());
        state.SetIterationTime(total / 1000.0);
    }
    state.counters["step_min_ms"] = *std::min_element(steps.begin(), steps.end());
    state.counters["step_max_ms"] = *std::max_element(steps.begin(), steps.end());
    state.counters["total_s"] = total / 1000.0;
}
BENCHMARK(BM_CountdownSixtySteps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A posted event stands for a click or key press arriving while the run waits.
class Stamped : public QEvent {
  public:
    explicit Stamped(Clock::time_point sent) : QEvent(QEvent::User), sent(sent) {}
    Clock::time_point sent;
};

class Receiver : public QObject {
  public:
    // Events other than the user type go to QObject's own handling; a stamped event records how
    // long it waited between posting and handling on this thread.
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        delays.push_back(ms_between(static_cast<Stamped*>(e)->sent, Clock::now()));
        return true;
    }
    std::vector<double> delays;
};

void BM_EventDelayDuringWait(benchmark::State& state) {
    pushdesk::QtEventPump clock;
    pushdesk::QtStepWaiter waiter(clock);
    Receiver receiver;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        // Posts a stamped event every 2 ms from another thread. Qt's postEvent takes ownership of
        // each event and queues it for the receiver's thread, so each delay shows how soon the
        // waiting thread gets to handle queued events.
        std::thread sender([&] {
            while (!stop) {
                QCoreApplication::postEvent(&receiver, new Stamped(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        for (int k = 0; k < 5; ++k) waiter.wait_step(1000);
        stop = true;
        sender.join();
        // Handles the events still queued after the sender stops, so they are counted too, with
        // their delays.
        QCoreApplication::processEvents();
    }
    state.counters["events"] = static_cast<double>(receiver.delays.size());
    state.counters["p50_ms"] = percentile(receiver.delays, 0.50);
    state.counters["p99_ms"] = percentile(receiver.delays, 0.99);
    state.counters["max_ms"] = percentile(receiver.delays, 1.0);
}
BENCHMARK(BM_EventDelayDuringWait)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // The application object is built before any benchmark runs, so the event pump and the posted
    // events have a Qt event system to use.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
