// Reads the first columns of the first table of an OpenDocument spreadsheet (.ods).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posts/cell.h"
#include "posts/refusal.h"

namespace pushdesk::ods {

// Nothing for what cannot be read: not a package, encrypted, no table, malformed XML, or
// a table that claims more rows than a sheet has.
std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             int columns = 4, Refusal* why = nullptr);
std::optional<CellGrid> read_workbook_file(const std::string& path, int columns = 4,
                                           Refusal* why = nullptr);
// The same from parts given without their zip container (tests, fuzzing).
std::optional<CellGrid> read_parts(const std::vector<std::pair<std::string, std::string>>& parts,
                                   int columns = 4, Refusal* why = nullptr);

}  // namespace pushdesk::ods
