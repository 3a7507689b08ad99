#include "app/update.h"

#include "app/main_window.h"
#include "http/text_extract.h"
#include "http/web_request.h"
#include "text/text_rules.h"

namespace pushdesk {

std::string fetch_version_page(const std::string& version_page_host) {
    WebRequestArgs args;
    args.url = "http://" + version_page_host + "/vexo_version.html";
    args.total_limit = version_request_limit;
    std::string body = web_request(args);
    const std::size_t nul = body.find('\0');
    if (nul != std::string::npos) body.resize(nul);
    return body;
}

void show_update_notice(MainWindow& window, const std::string& page) {
    const std::string newest = text_between(page, cp936("[版本开始]"), cp936("[版本结束]"));
    const std::string notice = text_between(page, cp936("[信息开始]"), cp936("[信息结束]"));
    MainWindow::set_label_text(window.标签_最新版本, newest);

    const std::string current = MainWindow::label_text(window.标签_当前版本);
    const std::string shown = MainWindow::label_text(window.标签_最新版本);
    // A page that names no version (a failed or silent host, an error page) announces
    // nothing: only a version that differs is news.
    if (!shown.empty() && current != shown) {
        MainWindow::set_label_text(window.标签_版本信息,
                                   cp936("有新版本，请及时更新。\r\n") + notice);
    } else {
        MainWindow::set_label_text(window.标签_版本信息, notice);
    }
}

}  // namespace pushdesk
