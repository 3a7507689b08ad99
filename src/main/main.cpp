// Program entry: the only place that knows both faces of the program. With arguments it
// is the command line (no window, no display); without, it starts the window. Each face
// is defined by its own library; the entry declares the two itself, so that the window's
// and the command line's headers never meet (a declaration that drifts from its
// definition fails to link).

namespace pushdesk {
int run_window(int argc, char* argv[]);  // src/app/run_window.h
}  // namespace pushdesk
namespace pushdesk::cli {
bool wants_command_line(int argc, char** argv);  // src/cli/cli.h
int run_command_line(int argc, char* argv[]);    // src/cli/cli.h
}  // namespace pushdesk::cli

int main(int argc, char* argv[]) {
    if (pushdesk::cli::wants_command_line(argc, argv)) {
        return pushdesk::cli::run_command_line(argc, argv);
    }
    return pushdesk::run_window(argc, argv);
}
