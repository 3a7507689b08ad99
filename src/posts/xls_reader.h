// Reads columns of the first worksheet of an Excel 95-2003 workbook (.xls: BIFF5/7 and
// BIFF8 inside a compound file), standing in for the spreadsheet program's own loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pushdesk::xls {

enum class CellKind : std::uint8_t { empty, text, number, date, boolean, error };

// One cell as the workbook stores it. `number` is the value of numbers, the serial of
// dates, 0/1 for booleans and the error code of errors; `text` is code page 936.
struct CellValue {
    CellKind kind = CellKind::empty;
    double number = 0;
    std::string text;
};

// The cells of one worksheet in its first columns, 0-based like the file.
class SheetCells {
  public:
    explicit SheetCells(int columns = 4);

    int columns() const { return columns_; }
    // One past the last row that holds a record in the kept columns.
    int row_limit() const {
        return static_cast<int>(cells_.size() / static_cast<std::size_t>(columns_));
    }
    bool date_1904() const { return date_1904_; }
    // Cells off the sheet, or never written, are empty.
    CellValue cell(int row, int column) const;

  private:
    friend class WorkbookParser;

    enum class Store : std::uint8_t {
        empty,
        shared_text,
        own_text,
        narrow_text,
        number,
        date,
        boolean,
        error
    };
    struct Stored {
        Store store = Store::empty;
        std::uint32_t index = 0;  // into the text tables
        double number = 0;
    };
    Stored& slot(int row, int column);

    int columns_;
    bool date_1904_ = false;
    std::vector<Stored> cells_;           // row-major, columns_ per row
    std::vector<std::u16string> shared_;  // shared-string table (BIFF8)
    std::vector<std::u16string> own_;     // inline BIFF8 strings
    std::vector<std::string> narrow_;     // BIFF5 strings, already code page 936
};

// The workbook's BIFF stream ("Workbook" or "Book") without its container. Gives
// nothing for what Excel could not open either: encrypted workbooks, BIFF2-4, no
// worksheet, a first worksheet that does not start where the sheet list says.
std::optional<SheetCells> parse_workbook_stream(const std::uint8_t* data, std::size_t size,
                                                int columns = 4);

// The whole file in memory (the compound-file container with the BIFF stream inside).
std::optional<SheetCells> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                               int columns = 4);

// A file by its path in the file system's own encoding.
std::optional<SheetCells> read_workbook_file(const std::string& path, int columns = 4);

// Whether the number format text shows a date or time (tokens y m d h s outside quotes,
// escapes and brackets, and no digit placeholders outweighing them).
bool is_date_format(std::u16string_view format);

}  // namespace pushdesk::xls
