// The window while an exchange runs off its thread: how late a repaint comes during a
// stalled exchange, and what the hand-off to the worker thread costs a loopback GET of
// 1 KB next to the plain libcurl loop of bench_web_request (same server, same request
// lines, a fresh handle each). The page server runs in a child process, as there.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/exchange_wait.h"
#include "app/input_hold.h"
#include "http/exchange.h"
#include "http/web_request.h"

namespace {

using Clock = std::chrono::steady_clock;
// Length of the /small body the child server sends; get_small and BM_PlainCurl flag any other
// length with SkipWithError("short body").
constexpr std::size_t small_size = 1024;
// Filled by start_page_server from the pipe, and left at 0 when that read fails; main treats 0 as
// a failed start.
int page_port = 0;
// Filled by start_silent_listener from getsockname, because the socket is bound with port 0 and
// the kernel picks the number.
int silent_port = 0;

// Only meaningful after start_page_server has filled page_port.
std::string page_address() {
    return "http://127.0.0.1:" + std::to_string(page_port) + "/small";
}

// Returns the child's pid, or -1 if the pipe or the fork fails. The parent blocks in read until
// the child has bound its port and written it, so the address is known before any request is made.
pid_t start_page_server() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        httplib::Server server;
        // Captured by reference in the handler; it stays alive because listen_after_bind blocks
        // until the process is killed.
        const std::string small(small_size, 's');
        server.Get("/small", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content(small, "text/plain");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        // If the child cannot report its port it exits, the parent's read then sees end-of-file,
        // and page_port stays 0.
        if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) _exit(1);
        ::close(pipe_fds[1]);
        server.listen_after_bind();
        // _exit rather than exit, so the child does not run the static destructors it inherited
        // from the parent.
        _exit(0);
    }
    ::close(pipe_fds[1]);
    // Blocks until the child writes the port or closes its end; with a failed fork the write end
    // is already closed here, so the read ends at once.
    if (::read(pipe_fds[0], &page_port, sizeof page_port) != sizeof page_port) page_port = 0;
    ::close(pipe_fds[0]);
    return child;
}

// Accepts and never answers; the kernel's queue takes the request bytes.
int start_silent_listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialised, so sin_port is 0 and bind chooses a free loopback port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 16);
    // Reads back the port the kernel assigned.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    silent_port = ntohs(addr.sin_port);
    return fd;
}

// Milliseconds from a to b as a double; the result is negative if b is earlier than a.
double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes the vector by value so it can sort a copy. It picks the element at index p·(n−1),
// truncated: with 10 values and p = 0.5 the index is 4, and p = 1.0 gives the maximum. An empty
// input gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// A window surface that notes how long each asked-for repaint took to be painted.
class Surface : public QWidget {
  public:
    // Called from the desktop thread. The time is queued under the mutex, and update() is posted
    // to the widget's own thread; Qt merges pending updates, so several asks can share one paint.
    void ask(Clock::time_point when) {
        {
            const std::lock_guard lock(mutex_);
            asked_.push_back(when);
        }
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    }
    // Appended to only by paintEvent on the GUI thread. It is cleared and read only when no asks
    // are in flight.
    std::vector<double> delays;

  protected:
    // Every time queued since the last paint gets the same paint time as its end, so asks at 0, 5
    // and 10 ms painted at 12 ms give delays of 12, 7 and 2 ms.
    void paintEvent(QPaintEvent*) override {
        const auto now = Clock::now();
        const std::lock_guard lock(mutex_);
        for (const auto& when : asked_) delays.push_back(ms_between(when, now));
        asked_.clear();
    }

  private:
    std::mutex mutex_;
    std::deque<Clock::time_point> asked_;
};

// Members are built in declaration order, so the button exists before hold takes it, and hold
// exists before waiter takes its address. The button is a child of frame and is deleted by it.
struct Window {
    QWidget frame;
    QPushButton* exit = new QPushButton(QStringLiteral("exit"), &frame);
    pushdesk::InputHold hold{frame, *exit};
    pushdesk::QtExchangeWaiter waiter{&hold};
};

// The desktop asks for a repaint every 5 ms (an uncovered window, an animation) while a
// login-like GET waits on a server that never answers, until the 10 s stall limit.
void repaint_during_stall(benchmark::State& state, bool off_thread) {
    Surface surface;
    // The surface is shown and its first events are handled before timing starts, so the opening
    // paint is not counted.
    surface.resize(200, 100);
    surface.show();
    QCoreApplication::processEvents();
    Window window;
    // Only the worker-thread variant installs the waiter; it is removed again after the loop.
    if (off_thread) pushdesk::set_exchange_waiter(&window.waiter);
    // Both limits are reset to the defaults after the loop, so the later request benchmarks run
    // with the normal limits.
    pushdesk::set_web_request_limits({std::chrono::seconds(60), std::chrono::seconds(10)});
    double stall_s = 0;
    for (auto _ : state) {
        surface.delays.clear();
        std::atomic<bool> stop{false};
        // One ask every 5 ms, about 2000 over a 10 s stall.
        std::thread desktop([&] {
            while (!stop) {
                surface.ask(Clock::now());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        pushdesk::WebRequestArgs args;
        args.url = "http://127.0.0.1:" + std::to_string(silent_port) + "/";
        const auto begin = Clock::now();
        // Returns only when the stall limit ends the exchange; the body is ignored.
        pushdesk::web_request(args);
        stall_s = ms_between(begin, Clock::now()) / 1000.0;
        // Stopped only after the exchange has returned, so the asks span the whole stall. The join
        // comes before the settle loop, so no new asks arrive while it drains.
        stop = true;
        desktop.join();
        // Repaints asked for during a blocking exchange come only now.
        const auto settle = Clock::now() + std::chrono::milliseconds(200);
        while (Clock::now() < settle) QCoreApplication::processEvents();
    }
    // Global settings are restored so the benchmarks that run after this one are not affected.
    pushdesk::set_exchange_waiter(nullptr);
    pushdesk::set_web_request_limits(pushdesk::WebRequestLimits{});
    state.counters["stall_s"] = stall_s;
    // Counts timestamps that were painted, not paint events.
    state.counters["repaints"] = static_cast<double>(surface.delays.size());
    state.counters["p50_ms"] = percentile(surface.delays, 0.50);
    state.counters["p99_ms"] = percentile(surface.delays, 0.99);
    state.counters["max_ms"] = percentile(surface.delays, 1.0);
}

void BM_RepaintDuringStall_WorkerThread(benchmark::State& state) {
    repaint_during_stall(state, true);
}
void BM_RepaintDuringStall_SameThread(benchmark::State& state) {
    repaint_during_stall(state, false);
}
// One iteration, timed in seconds, because each iteration lasts as long as the stall.
BENCHMARK(BM_RepaintDuringStall_WorkerThread)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RepaintDuringStall_SameThread)->Iterations(1)->Unit(benchmark::kSecond);

// Shared by both hand-off variants; the only difference between them is whether a waiter is
// installed when it runs.
void get_small(benchmark::State& state) {
    const std::string url = page_address();
    for (auto _ : state) {
        pushdesk::WebRequestArgs args;
        args.url = url;
        const std::string body = pushdesk::web_request(args);
        if (body.size() != small_size) state.SkipWithError("short body");
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Set by main to a Window on main's stack before any benchmark runs; BM_WebRequest_WorkerThread
// dereferences it without a check.
Window* handoff_window = nullptr;

void BM_WebRequest_WorkerThread(benchmark::State& state) {
    // Installed and removed around each run, so with random interleaving the same-thread runs
    // still see no waiter.
    pushdesk::set_exchange_waiter(&handoff_window->waiter);
    get_small(state);
    pushdesk::set_exchange_waiter(nullptr);
}

void BM_WebRequest_SameThread(benchmark::State& state) {
    get_small(state);
}

// libcurl write callback. Returning size·count reports every byte as taken; any other value makes
// libcurl end the transfer with an error.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The loop of bench_web_request's BM_PlainCurl.
void BM_PlainCurl(benchmark::State& state) {
    const std::string url = page_address();
    const std::string lines[] = {"Referer: " + url, "Accept: */*", "Accept-Language: zh-cn",
                                 "Content-Type: application/x-www-form-urlencoded"};
    curl_slist* raw = nullptr;
    for (const std::string& line : lines) raw = curl_slist_append(raw, line.c_str());
    // The list is built once and freed after the loop; each easy handle only borrows it through
    // CURLOPT_HTTPHEADER.
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw,
                                                                              curl_slist_free_all);
    for (auto _ : state) {
        std::string body;
        // The handle is cleaned up at the end of each iteration, so no connection carries over to
        // the next request.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 curl_easy_cleanup);
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION,
                         static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Stops libcurl from using signals, which a process with several threads needs.
        curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, pushdesk::default_user_agent);
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy.get());
        if (body.size() != small_size) state.SkipWithError("short body");
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Real time, because the work waits on another process; 20 short repetitions, which main
// interleaves at random.
BENCHMARK(BM_WebRequest_WorkerThread)->UseRealTime()->MinTime(0.25)->Repetitions(20);
BENCHMARK(BM_WebRequest_SameThread)->UseRealTime()->MinTime(0.25)->Repetitions(20);
BENCHMARK(BM_PlainCurl)->UseRealTime()->MinTime(0.25)->Repetitions(20);

class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Keeps only the median aggregate of each benchmark; single repetitions and the other
            // aggregates are skipped.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            const auto it = run.counters.find("items_per_second");
            // Keyed by the function name alone, which is what main looks up afterwards.
            if (it != run.counters.end()) medians[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    // Forked before Qt starts any thread.
    const pid_t server = start_page_server();
    // Catches both a failed pipe or fork and a child that never reported its port.
    if (server <= 0 || page_port <= 0) {
        std::fprintf(stderr, "could not start the local server\n");
        return 1;
    }
    const int silent = start_silent_listener();
    // Uses the offscreen platform unless the caller has already chosen one, so the run needs no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    pushdesk::set_cookie_store_path(std::filesystem::path());  // memory only
    Window window;
    // window lives until main returns, so it outlives every benchmark that uses handoff_window.
    handoff_window = &window;
    {
        // One request before timing starts, so one-time start-up work falls outside the measured
        // runs.
        pushdesk::WebRequestArgs warm;
        warm.url = page_address();
        pushdesk::web_request(warm);
    }

    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=false";
    // Inserted straight after the program name, so flags the caller gives later on the command
    // line come after them.
    args.insert(args.begin() + 1, {interleave, aggregates});
    // Initialize may remove the flags it recognises and lower count.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // operator[] yields 0 for a benchmark that did not run (for example one left out by a filter);
    // only plain is checked before it is used as a divisor.
    const double worker = reporter.medians["BM_WebRequest_WorkerThread"];
    const double same = reporter.medians["BM_WebRequest_SameThread"];
    const double plain = reporter.medians["BM_PlainCurl"];
    if (plain > 0) {
        std::printf(
            "median req/s: web_request on the worker thread %.0f, on the calling thread %.0f, "
            "plain libcurl %.0f; worker/plain %.3f (goal >= 0.95), same-thread/plain %.3f\n",
            worker, same, plain, worker / plain, same / plain);
    }
    ::close(silent);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
