// Splitting an address into the pieces a connection needs. Forgiving: no scheme means
// http, no path means "/".
#pragma once

#include <string>
#include <string_view>

namespace pushdesk {

std::string url_host(std::string_view url, bool keep_port = false);  // lower-cased
int url_port(std::string_view url);                                  // 80/443 by default
std::string url_path(std::string_view url);                          // path and query

}  // namespace pushdesk
