// Program entry: the only place that knows both faces of the program. With arguments it
// is the command line (no window, no display); without, it starts the window. The
// command line is linked in; the window is a module loaded only then, so that the command
// line's start maps none of Qt's libraries (memory and start-up time of every `check`).

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pushdesk::cli {
bool wants_command_line(int argc, char** argv);  // src/cli/cli.h
int run_command_line(int argc, char* argv[]);    // src/cli/cli.h
}  // namespace pushdesk::cli

namespace {

using WindowMain = int (*)(int, char*[]);

// Beside the program (a build tree, a portable folder), then where the installed layout
// puts it relative to the program, then the installed place itself (a copy of the
// installed program elsewhere).
std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    const auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (!ec && !dir.empty()) {
        out.push_back(dir / PUSHDESK_WINDOW_MODULE);
        out.push_back(dir / PUSHDESK_WINDOW_MODULE_FROM_BIN / PUSHDESK_WINDOW_MODULE);
    }
    out.push_back(std::filesystem::path(PUSHDESK_WINDOW_MODULE_DIR) / PUSHDESK_WINDOW_MODULE);
    return out;
}

// Code the program runs must be as safe from others as the program: a module that another
// user owns, or that group or others may write, is passed over. It is loaded through the
// descriptor that was checked, so it cannot be swapped between the check and the load.
void* open_module(const std::filesystem::path& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* handle = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path.string() + ": not a file";
    } else if ((st.st_uid != ::geteuid() && st.st_uid != 0) ||
               (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = path.string() + ": not loaded, others may change it";
    } else {
        const std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
        handle = ::dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* e = ::dlerror();
            why = path.string() + ": " + (e != nullptr ? e : "cannot be loaded");
        }
    }
    ::close(fd);
    return handle;
}

int start_window(int argc, char* argv[]) {
    std::string why;
    for (const auto& path : module_candidates()) {
        void* handle = open_module(path, why);
        if (handle == nullptr) continue;
        auto* entry = reinterpret_cast<WindowMain>(::dlsym(handle, "pushdesk_window_main"));
        if (entry == nullptr) {
            why = path.string() + ": not the window's module";
            continue;
        }
        // Never unloaded: Qt's libraries keep handlers that outlive the call.
        return entry(argc, argv);
    }
    std::fprintf(stderr, "pushdesk: cannot start the window: %s\n",
                 why.empty() ? "its module " PUSHDESK_WINDOW_MODULE " is missing" : why.c_str());
    return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (pushdesk::cli::wants_command_line(argc, argv)) {
        return pushdesk::cli::run_command_line(argc, argv);
    }
    return start_window(argc, argv);
}
