// The version notice shown at every start in the "软件信息" group.
#pragma once

#include <chrono>
#include <string>

#include "http/limits.h"

namespace pushdesk {

class MainWindow;

// A dead version host must not hold the window for long.
inline constexpr std::chrono::milliseconds version_request_limit = limits::version_page;

// GET http://<host>/vexo_version.html; the body up to its first NUL, "" on any failure.
std::string fetch_version_page(const std::string& version_page_host);

// Fills 标签_最新版本 and 标签_版本信息 from the page, with the update line in front of
// the notice whenever the page gives a newest version that differs from 标签_当前版本
// in any byte; a page without a version shows the notice alone.
void show_update_notice(MainWindow& window, const std::string& page);

}  // namespace pushdesk
