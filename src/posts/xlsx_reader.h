// Reads the first columns of the first worksheet of an Office Open XML workbook (.xlsx,
// .xlsm; transitional or strict).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posts/cell.h"
#include "posts/refusal.h"

namespace pushdesk::xlsx {

// Nothing for what cannot be read: not a zip package, encrypted (a compound file), no
// worksheet, a malformed part or one past the size bounds.
std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             int columns = 4, Refusal* why = nullptr);
std::optional<CellGrid> read_workbook_file(const std::string& path, int columns = 4,
                                           Refusal* why = nullptr);
// The same from parts given without their zip container (tests, fuzzing).
std::optional<CellGrid> read_parts(const std::vector<std::pair<std::string, std::string>>& parts,
                                   int columns = 4, Refusal* why = nullptr);

// An ISO 8601 date, date-time or time (t="d" cells) as a serial of the date system;
// nothing when it is not one.
std::optional<double> iso_serial(std::string_view text, bool date_1904);
// The same as days (and their fraction) from 1899-12-30 in the plain calendar.
std::optional<double> iso_days(std::string_view text);

}  // namespace pushdesk::xlsx
