// The transfer loop under web_request (internal to the http library).
#pragma once

#include <curl/curl.h>

namespace pushdesk::detail {

// curl_easy_perform, except that cancel_exchanges() wakes the transfer at once: the
// progress callback then ends it, and a transfer in a phase without progress reports is
// ended here. A call made while exchanges are cancelled fails without connecting.
CURLcode perform_transfer(CURL* easy);

}  // namespace pushdesk::detail
