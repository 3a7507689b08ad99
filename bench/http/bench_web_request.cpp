// Requests per second of web_request next to a plain libcurl loop doing the same work
// (GET of a 1 KB body with the same request header lines, a fresh easy handle per
// request, HTTP/1.1, same local server),
// and the peak memory of reading a 50 MB body. The server runs in a child process so
// its buffers do not count against the client's memory.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/curl_handles.h"
#include "http/web_request.h"

namespace {

constexpr std::size_t small_size = 1024;
constexpr std::size_t big_size = 50u * 1024 * 1024;
int server_port = 0;

std::string address(const char* path) {
    return "http://127.0.0.1:" + std::to_string(server_port) + path;
}

pid_t start_server() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        httplib::Server server;
        const std::string small(small_size, 's');
        server.Get("/small", [&](const httplib::Request&, httplib::Response& r) {
            r.set_content(small, "text/plain");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& r) {
            // Streamed in pieces: the server never holds the whole body.
            r.set_content_provider(
                big_size, "application/octet-stream",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    static const std::string piece(64 * 1024, 'b');
                    const std::size_t n = std::min(length, piece.size());
                    (void)offset;
                    return sink.write(piece.data(), n);
                });
        });
        server.Get("/big-chunked", [](const httplib::Request&, httplib::Response& r) {
            // No length announced: the client cannot size its buffer up front.
            auto sent = std::make_shared<std::size_t>(0);
            r.set_chunked_content_provider("application/octet-stream",
                                           [sent](std::size_t, httplib::DataSink& sink) {
                                               static const std::string piece(64 * 1024, 'c');
                                               if (*sent >= big_size) {
                                                   sink.done();
                                                   return true;
                                               }
                                               *sent += piece.size();
                                               return sink.write(piece.data(), piece.size());
                                           });
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) _exit(1);
        ::close(pipe_fds[1]);
        server.listen_after_bind();
        _exit(0);
    }
    ::close(pipe_fds[1]);
    if (::read(pipe_fds[0], &server_port, sizeof server_port) != sizeof server_port)
        server_port = 0;
    ::close(pipe_fds[0]);
    return child;
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_WebRequest(benchmark::State& state) {
    const std::string url = address("/small");
    for (auto _ : state) {
        pushdesk::WebRequestArgs args;
        args.url = url;
        const std::string body = pushdesk::web_request(args);
        if (body.size() != small_size) state.SkipWithError("short body");
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainCurl(benchmark::State& state) {
    const std::string url = address("/small");
    // The same request bytes as the engine sends, so only the engines differ.
    const std::string lines[] = {"Referer: " + url, "Accept: */*", "Accept-Language: zh-cn",
                                 "Content-Type: application/x-www-form-urlencoded"};
    curl_slist* raw = nullptr;
    for (const std::string& line : lines) raw = curl_slist_append(raw, line.c_str());
    const pushdesk::CurlList headers(raw);
    for (auto _ : state) {
        std::string body;
        const pushdesk::EasyHandle easy(curl_easy_init());
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION,
                         static_cast<long>(CURL_HTTP_VERSION_1_1));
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

// Short repetitions, interleaved at random, so load from elsewhere on the machine hits
// both loops alike; the ratio is taken of the medians.
BENCHMARK(BM_WebRequest)->UseRealTime()->MinTime(0.25)->Repetitions(20);
BENCHMARK(BM_PlainCurl)->UseRealTime()->MinTime(0.25)->Repetitions(20);

// Keeps each run's rate so the ratio can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) medians[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const pid_t server = start_server();
    if (server <= 0 || server_port <= 0) {
        std::fprintf(stderr, "could not start the local server\n");
        return 1;
    }
    pushdesk::set_cookie_store_path(std::filesystem::path());  // memory only

    // Warm up libcurl and the allocator, then read the big body once.
    {
        pushdesk::WebRequestArgs warm;
        warm.url = address("/small");
        pushdesk::web_request(warm);
    }
    // Each read in a fresh process, so the high-water mark belongs to that read alone.
    for (const char* path : {"/big", "/big-chunked"}) {
        const pid_t reader = ::fork();
        if (reader == 0) {
            pushdesk::WebRequestArgs warm;
            warm.url = address("/small");
            pushdesk::web_request(warm);
            const long before = peak_kib();
            std::size_t read = 0;
            {
                pushdesk::WebRequestArgs args;
                args.url = address(path);
                read = pushdesk::web_request(args).size();
            }
            const double growth = static_cast<double>(peak_kib() - before) * 1024.0;
            std::printf(
                "50 MB body (%s): read %zu bytes, peak memory grew by %.1f MB = %.2fx "
                "the body (goal < 3x)\n",
                path, read, growth / (1024.0 * 1024.0), growth / static_cast<double>(big_size));
            std::fflush(stdout);
            _exit(read == big_size ? 0 : 1);
        }
        ::waitpid(reader, nullptr, 0);
    }

    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=false";
    args.insert(args.begin() + 1, {interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double engine = reporter.medians["BM_WebRequest"];
    const double plain = reporter.medians["BM_PlainCurl"];
    if (plain > 0) {
        std::printf(
            "median web_request %.0f req/s, plain libcurl %.0f req/s, ratio %.3f "
            "(goal >= 0.85)\n",
            engine, plain, engine / plain);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
