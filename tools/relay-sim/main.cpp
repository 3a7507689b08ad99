// pushdesk-relay-sim: serves the relay service, the version page and a timeline on
// 127.0.0.1 until interrupted.
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "relay_sim.h"

namespace {

void usage() {
    std::fputs(
        "usage: pushdesk-relay-sim [--port N] [--version TEXT] [--notice TEXT]\n"
        "         [--account NAME:PASSWORD]... [--accounts FILE] [--data DIR]\n"
        "         [--upload-failure error|no-markers] [--status-fails] [--delay-ms N]\n"
        "         [--status-delay-ms N] [--delay-route ROUTE:MS]... [--drop-connections]\n"
        "         [--bind ADDRESS] [--fault ROUTE:KIND[:COUNT[:RETRY_AFTER]]]...\n"
        "  ROUTE: logout login home picture long status\n"
        "  KIND:  busy (429), unavailable (503), stall, reset, close\n"
        "  e.g. --fault status:busy:2:30 answers two status requests 429, Retry-After: 30\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pushdesk::relaysim;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            options.port = std::atoi(next().c_str());
        } else if (arg == "--bind") {
            options.bind_host = next();
        } else if (arg == "--version") {
            options.version = next();
        } else if (arg == "--notice") {
            options.notice = next();
        } else if (arg == "--account") {
            std::string pair = next();
            std::size_t colon = pair.find(':');
            if (colon == std::string::npos) {
                usage();
                return 2;
            }
            options.accounts[pair.substr(0, colon)] = pair.substr(colon + 1);
        } else if (arg == "--accounts") {
            std::string path = next();
            if (!load_accounts(path, options.accounts)) {
                std::fprintf(stderr, "cannot read accounts file %s\n", path.c_str());
                return 2;
            }
        } else if (arg == "--data") {
            options.data_dir = next();
        } else if (arg == "--upload-failure") {
            std::string mode = next();
            if (mode == "error") {
                options.upload_failure = UploadFailure::error;
            } else if (mode == "no-markers") {
                options.upload_failure = UploadFailure::no_markers;
            } else {
                usage();
                return 2;
            }
        } else if (arg == "--status-fails") {
            options.status_fails = true;
        } else if (arg == "--delay-ms") {
            options.delay_ms = std::atoi(next().c_str());
        } else if (arg == "--status-delay-ms") {
            options.status_delay_ms = std::atoi(next().c_str());
        } else if (arg == "--delay-route") {
            const std::string pair = next();
            const std::size_t colon = pair.find(':');
            if (colon == std::string::npos || colon == 0) {
                usage();
                return 2;
            }
            options.route_delays_ms[pair.substr(0, colon)] = std::atoi(pair.c_str() + colon + 1);
        } else if (arg == "--drop-connections") {
            options.drop_connections = true;
        } else if (arg == "--fault") {
            auto fault = parse_fault(next());
            if (!fault) {
                usage();
                return 2;
            }
            options.faults[fault->first] = fault->second;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }

    // Signals go to one waiting thread, so the server threads never see them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    RelaySim sim(options);
    int port = sim.start();
    if (port == 0) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", options.bind_host.c_str(), options.port);
        return 1;
    }
    std::printf("relay simulator on http://%s:%d/ (timeline: /timeline, %zu account(s))\n",
                options.bind_host.c_str(), port, options.accounts.size());
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    sim.stop();
    return 0;
}
