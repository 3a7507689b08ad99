// The text of a workbook cell as the spreadsheet program hands it to automation
// clients with the zh-CN defaults: the text the post list shows.
#pragma once

#include <optional>
#include <string>

#include "posts/cell.h"

namespace pushdesk {

// At most 15 significant digits in the shortest form, no thousands separator, and the
// exponent form (1E+20, 1E-05) when the exponent is below -4 or 15 and up.
std::string number_text(double value);

// yyyy/M/d, yyyy/M/d H:mm:ss or H:mm:ss (serials below 1 in the 1900 system), rounded
// to the second. Nothing for serials outside 0 to 9999-12-31, which show as numbers.
std::optional<std::string> date_text(double serial, bool date_1904);

// A currency-formatted number as automation hands it over: its Currency type, a fixed
// point with four decimals, trailing zeros dropped. The number as the sheet shows it (the
// shortest decimal that reads back as the double) is rounded in decimal, halves to even.
// Values outside that type's range show as plain numbers.
std::string currency_text(double value);

// The one formatter of every reader's cells, in code page 936: texts as stored, numbers
// by their format's style, TRUE/FALSE, error texts, empty cells as "".
std::string cell_text(const CellValue& cell, bool date_1904);

}  // namespace pushdesk
