/*
 * Handles the terminal side of a run. The SIGINT/SIGTERM and SIGTSTP/SIGCONT handlers only set
 * file-scope flags and write a byte to a self-pipe; the run and the waiter read those. StopSignals
 * and PauseSignals install the handlers for one scope and put the previous ones back when it ends.
 * A ConsoleWaiter keeps a reference to its StopSignals, so that guard must outlive it.
 * ConsoleOutput shows lines as an in-place progress line on a terminal, as timestamped lines
 * otherwise, or with priority prefixes on the journal stream.
 */
#include "cli/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>

#include "cli/common.h"
#include "http/exchange.h"

namespace pushdesk::cli {

namespace {

// File-scope state shared by the handlers and the guards, so only one StopSignals and one
// PauseSignals should be alive at a time.
std::atomic<bool> g_stop{false};
volatile std::sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};
struct sigaction g_old_int, g_old_term, g_old_tstp, g_old_cont;
std::atomic<bool> g_paused{false};

// Sets the flag before writing the byte, so a waiter woken by the pipe already sees the stop. A
// failed write is ignored: a full non-blocking pipe already holds a byte that keeps it readable.
void on_signal(int signal) {
    g_stop.store(true);
    g_signal = signal;
    cancel_exchanges_from_signal();
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
    }
}

// Only records the request; the run stops the process through stop_process once it has told the
// pause.
void on_pause_signal(int signal) {
    g_paused.store(signal == SIGTSTP);
}

// Calls restart: the exchange in flight and the waits look at the flags the handlers
// raise, not at EINTR.
void install(void (*handler)(int), int signal, struct sigaction* old) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, old);
}

}  // namespace

// Cleared first so a pause left over from an earlier scope does not carry into this one.
PauseSignals::PauseSignals() {
    g_paused.store(false);
    install(on_pause_signal, SIGTSTP, &g_old_tstp);
    install(on_pause_signal, SIGCONT, &g_old_cont);
}

PauseSignals::~PauseSignals() {
    sigaction(SIGTSTP, &g_old_tstp, nullptr);
    sigaction(SIGCONT, &g_old_cont, nullptr);
}

const std::atomic<bool>& PauseSignals::flag() const {
    return g_paused;
}

void PauseSignals::stop_process() {
    // Flushes first so pending output reaches the shell before the process stops.
    std::fflush(nullptr);
    ::raise(SIGSTOP);
}

StopSignals::StopSignals() {
    g_stop.store(false);
    g_signal = 0;
    // Without a pipe both ends stay -1, and wait_step then polls no descriptor at all.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    install(on_signal, SIGINT, &g_old_int);
    install(on_signal, SIGTERM, &g_old_term);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

const std::atomic<bool>& StopSignals::flag() const {
    return g_stop;
}

int StopSignals::wake_fd() const {
    return g_pipe[0];
}

// Restores the default action and unblocks the signal so that raise ends the process. Stdio
// buffers are flushed first because they are lost when the signal kills it.
void reraise_stop_signal() {
    const int signal = g_signal;
    if (signal == 0) return;
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

void ConsoleOutput::log(const std::string& line, Priority priority) {
    // Clears any progress line first, so the log line does not land on its tail.
    end_progress();
    // The journal stamps its own time, so only non-journal, non-terminal output gets a timestamp.
    if (journal_stream(out_)) {
        print(out_, line + "\n", priority);
        return;
    }
    std::string text = line;
    if (!terminal_) {
        text = local_time(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count(),
                          "%Y-%m-%dT%H:%M:%S%z ") +
               text;
    }
    print(out_, text + "\n");
}

void ConsoleOutput::progress(const std::string& line) {
    if (!terminal_) return;
    // A carriage return plus erase-to-end rewrites the line in place, with no newline after it.
    print(out_, "\r\x1b[K" + line);
    progress_shown_ = true;
}

void ConsoleOutput::end_progress() {
    if (!progress_shown_) return;
    print(out_, "\r\x1b[K");
    progress_shown_ = false;
}

void ConsoleWindow::set_countdown(const std::string& caption) {
    if (on_countdown) on_countdown(caption);
}

bool ConsoleWaiter::wait_step(std::uint64_t step_ms) {
    using clock = std::chrono::steady_clock;
    if (done()) return false;
    // env.step_ms, when given, replaces every step's length.
    const auto length = std::chrono::milliseconds(override_.value_or(step_ms));
    const auto start = clock::now();
    while (true) {
        const auto elapsed = clock::now() - start;
        if (elapsed > length) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(length - elapsed);
        pollfd fd{signals_.wake_fd(), POLLIN, 0};
        ::poll(&fd, fd.fd >= 0 ? 1 : 0, static_cast<int>(left.count()) + 1);
        if (signals_.flag().load()) return false;
    }
}

std::optional<std::string> prompt_password(const std::string& prompt) {
    // The prompt goes to stderr so stdout stays for the command's output.
    if (!::isatty(STDIN_FILENO)) return std::nullopt;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    termios old_mode{};
    const bool have_mode = ::tcgetattr(STDIN_FILENO, &old_mode) == 0;
    if (have_mode) {
        termios quiet = old_mode;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // Echo is off but ECHONL is on, so Enter still ends the line on screen. TCSAFLUSH discards
        // anything typed before the prompt.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    // The old mode is restored even when reading fails, for example on end of input.
    if (have_mode) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old_mode);
    if (!ok) return std::nullopt;
    return line;
}

}  // namespace pushdesk::cli
