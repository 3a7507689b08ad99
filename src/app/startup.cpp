#include "app/startup.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "app/update.h"
#include "text/text_rules.h"

namespace pushdesk {

void run_startup(MainWindow& window) {
    window.set_tray_icon(window.program_icon(), cp936("讯桥 推送台"));
    // The page is fetched before the settings are loaded and shown after them.
    const std::string page = fetch_version_page(window.config().version_page_host);
    load_settings(window);
    show_update_notice(window, page);
}

}  // namespace pushdesk
