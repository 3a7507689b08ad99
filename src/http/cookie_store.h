// The process-wide cookie store behind web_request (internal to the http library).
#pragma once

#include <curl/curl.h>

#include <filesystem>
#include <optional>

#include "http/web_request.h"

namespace pushdesk::detail {

void ensure_curl_ready();

// Connects a transfer to the shared store (loading the saved cookies on first use).
// Returns false when the store is unavailable; the transfer then runs without cookies.
bool attach_cookie_store(CURL* easy);

// Writes the persistent cookies out when they differ from what the file holds.
// `easy` must still be attached to the store.
void save_cookie_store(CURL* easy);

void reset_cookie_store(std::optional<std::filesystem::path> path);
void set_limits(const CookieLimits& limits);
std::filesystem::path current_cookie_store_path();

}  // namespace pushdesk::detail
