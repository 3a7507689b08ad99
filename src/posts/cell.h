// One cell model for every workbook reader (.xls, .xlsx, .ods, .csv): what a cell holds,
// before the one formatter in cell_text.h turns it into the list's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pushdesk {

enum class CellKind : std::uint8_t { empty, text, number, boolean, error };

// What the cell's number format makes of a number when automation clients read it.
enum class NumberStyle : std::uint8_t { general, date, currency };

struct CellValue {
    CellKind kind = CellKind::empty;
    NumberStyle style = NumberStyle::general;  // numbers only
    double number = 0;                         // numbers; 1 or 0 for booleans
    std::string text;                          // texts (code page 936) and error texts
};

// The style of a number format code, and of a built-in format id that a file names
// without a code (the CJK date ids included).
NumberStyle number_format_style(std::u16string_view code);
NumberStyle builtin_format_style(int id);

// The automation text of a BIFF error code (#N/A for codes no writer uses).
std::string error_code_text(int code);

// A sheet row past this one cannot exist: a file that claims more is damaged.
inline constexpr int kMaxSheetRows = 1048576;

// The first columns of the first worksheet, 0-based rows like the files.
class CellGrid {
  public:
    explicit CellGrid(int columns = 4) : columns_(columns < 1 ? 1 : columns) {}

    int columns() const { return columns_; }
    // One past the last row that holds something in the kept columns.
    int row_limit() const {
        return static_cast<int>(cells_.size() / static_cast<std::size_t>(columns_));
    }
    bool date_1904() const { return date_1904_; }
    void set_date_1904(bool on) { date_1904_ = on; }

    // Cells off the sheet, or never written, are empty.
    const CellValue& cell(int row, int column) const;
    // The cell to write, or nullptr for a column that is not kept or an impossible row.
    CellValue* slot(int row, int column);
    // Room for this many rows at once, so a reader that knows its size grows the grid once.
    void reserve_rows(int rows);

    // Whether the row ends the posts: its kept cells are all blank (empty, or a text of
    // nothing but spaces). Readers use it to stop at the row where the import stops.
    bool row_is_blank(int row) const;

  private:
    int columns_;
    bool date_1904_ = false;
    std::vector<CellValue> cells_;  // row-major, columns_ per row
};

}  // namespace pushdesk
