// What the window is told at creation: the build's host values and where its data lives.
// main() fills it from the build; tests fill it with their own servers and folders.
#pragma once

#include <optional>
#include <string>

namespace pushdesk {

struct AppConfig {
    std::string maker_web_address;  // full URL: caption, footer and the footer's link
    std::string version_page_host;  // host[:port] of the version page
    std::string service_host;       // host[:port] of the relay service
    // Folder of post.ini and the post workbook: a file-system path (UTF-8 on Linux), not
    // a code page 936 text.
    std::string program_dir;
    // Whether the desktop has a notification area; absent asks the desktop.
    std::optional<bool> tray_available;
};

}  // namespace pushdesk
