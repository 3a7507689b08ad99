// The window as a program: what the entry starts when it is given no arguments.
#pragma once

namespace pushdesk {

// Starts the window with the build's host values and runs the message loop until the
// window is destroyed; gives the exit status.
int run_window(int argc, char* argv[]);

}  // namespace pushdesk
