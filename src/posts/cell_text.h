// The text of a workbook cell as the spreadsheet program hands it to automation
// clients with the zh-CN defaults: the text the post list shows.
#pragma once

#include <optional>
#include <string>

#include "posts/xls_reader.h"

namespace pushdesk {

// At most 15 significant digits in the shortest form, no thousands separator, and the
// exponent form (1E+20, 1E-05) when the exponent is below -4 or 15 and up.
std::string number_text(double value);

// yyyy/M/d, yyyy/M/d H:mm:ss or H:mm:ss (serials below 1 in the 1900 system), rounded
// to the second. Nothing for serials outside 0 to 9999-12-31, which show as numbers.
std::optional<std::string> date_text(double serial, bool date_1904);

// The cell's text in code page 936: texts as stored, TRUE/FALSE, #N/A and the other
// error texts, empty cells as "".
std::string cell_text(const xls::CellValue& cell, bool date_1904);

}  // namespace pushdesk
