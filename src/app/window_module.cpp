// The window as a module of its own: the program loads it only when it starts the window,
// so the command line never maps the Qt libraries. Its one exported symbol is the entry.

#include "app/run_window.h"

extern "C" __attribute__((visibility("default"))) int pushdesk_window_main(int argc, char* argv[]) {
    return pushdesk::run_window(argc, argv);
}
