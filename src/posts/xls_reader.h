// Reads columns of the first worksheet of an Excel 95-2003 workbook (.xls: BIFF5/7 and
// BIFF8 inside a compound file), standing in for the spreadsheet program's own loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "posts/cell.h"
#include "posts/refusal.h"

namespace pushdesk::xls {

// The workbook's BIFF stream ("Workbook" or "Book") without its container. Gives
// nothing for what Excel could not open either: encrypted workbooks, BIFF2-4, no
// worksheet, a first worksheet that does not start where the sheet list says.
std::optional<CellGrid> parse_workbook_stream(const std::uint8_t* data, std::size_t size,
                                              int columns = 4, Refusal* why = nullptr);

// The whole file in memory (the compound-file container with the BIFF stream inside).
std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             int columns = 4, Refusal* why = nullptr);

// A file by its path in the file system's own encoding.
std::optional<CellGrid> read_workbook_file(const std::string& path, int columns = 4,
                                           Refusal* why = nullptr);

// Whether the number format text shows a date or time (tokens y m d h s outside quotes,
// escapes and brackets, and no digit placeholders outweighing them).
bool is_date_format(std::u16string_view format);

}  // namespace pushdesk::xls
