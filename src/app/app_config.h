// What the window is told at creation: the build's host values and where its data lives.
// main() fills it from the build; tests fill it with their own servers and folders.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "settings/program_mode.h"

namespace pushdesk {

struct AppConfig {
    std::string maker_web_address;  // full URL: caption, footer and the footer's link
    std::string version_page_host;  // host[:port] of the version page
    std::string service_host;       // host[:port] of the relay service
    // The program's folder: a file-system path (UTF-8 on Linux), not a code page 936 text.
    // In portable mode post.ini and the post workbook lie there.
    std::string program_dir;
    // Installed mode keeps post.ini at settings_file (empty when the user has no
    // configuration folder) and finds the workbook in the folder last imported from.
    ProgramMode mode = ProgramMode::portable;
    std::string settings_file;
    // Whether the desktop has a notification area; absent asks the desktop.
    std::optional<bool> tray_available;
    // The least time between posts, a minute when absent; tests that run a timed sheet on
    // the real clock shorten it, as they shorten a countdown's steps.
    std::optional<std::chrono::seconds> min_gap;
};

}  // namespace pushdesk
