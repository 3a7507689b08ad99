// The shared strings of an .xlsx read on a thread of their own beside the sheet (the
// rule for what each thread may touch is at the top of xlsx_strings_beside.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "posts/zip_package.h"

namespace pushdesk::xlsx {

// Parses `part` of `package` into `strings` on a second thread while `read_sheet` runs on
// this one, and returns once both are done: the strings' parse as Package::parse gives it
// (nothing when the part is missing), false when that thread ran out of memory. An
// exception of `read_sheet` reaches the caller after the second thread has ended.
std::optional<bool> parse_strings_beside(const zip::Package& package, std::string_view part,
                                         zip::XmlHandler& strings,
                                         const std::function<void()>& read_sheet);

}  // namespace pushdesk::xlsx
