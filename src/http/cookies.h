#pragma once

#include <string>

namespace pushdesk {

// Merges the cookies a response set into the caller's cookie text: new ones first, in the
// order set, then the earlier ones not replaced; "=deleted" entries dropped. Both texts
// are written back without spaces (`cookies` re-joined with "; "); returns a copy.
std::string merge_cookies(std::string& cookies, std::string& new_cookies);

}  // namespace pushdesk
