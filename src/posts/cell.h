// One cell model for every workbook reader (.xls, .xlsx, .ods, .csv): what a cell holds,
// before the one formatter in cell_text.h turns it into the list's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "posts/limits.h"
#include "posts/text_ref.h"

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

// The first columns of the first worksheet, 0-based rows like the files. Cells are
// compact records and their texts lie in one store, so a sheet of many thousand posts
// costs a few large blocks instead of a string per cell; a shared string is stored once.
class CellGrid {
  public:
    // A text in the grid's store: where it starts and how long it is.
    using TextRef = pushdesk::TextRef;

    explicit CellGrid(int columns = 4);
    ~CellGrid();
    CellGrid(const CellGrid& other);
    CellGrid& operator=(const CellGrid& other);
    CellGrid(CellGrid&& other) noexcept;
    CellGrid& operator=(CellGrid&& other) noexcept;

    int columns() const { return columns_; }
    // One past the last row that holds something in the kept columns.
    int row_limit() const;
    bool date_1904() const { return date_1904_; }
    void set_date_1904(bool on) { date_1904_ = on; }

    // Cells off the sheet, or never written, are empty.
    CellValue cell(int row, int column) const;
    CellKind kind(int row, int column) const;
    // The text of a text or error cell ("" for the others); valid until the grid changes.
    std::string_view text(int row, int column) const;
    // Where that text lies in the store ({} for the other kinds).
    TextRef text_ref(int row, int column) const;

    // The writers ignore a column that is not kept and an impossible row.
    void set(int row, int column, const CellValue& value);
    void set_text(int row, int column, std::string_view text, CellKind kind = CellKind::text);
    void set_text(int row, int column, TextRef text, CellKind kind = CellKind::text);
    void set_number(int row, int column, double value, NumberStyle style);
    void set_boolean(int row, int column, bool value);
    void set_empty(int row, int column);

    // Texts can be written straight into the store (a shared-string table, a conversion
    // that appends), then placed by reference: append to text_store(), then take
    // text_since(the size before).
    std::string& text_store() { return texts_; }
    TextRef text_since(std::size_t start) const;
    TextRef keep_text(std::string_view text);
    std::string_view text_of(TextRef text) const;

    // Room for this many rows at once, so a reader that knows its size grows the grid once.
    void reserve_rows(int rows);
    // Room for this many bytes of text in the store.
    void reserve_text(std::size_t bytes);

    // Forgets the rows from `row` on; the texts stay in the store.
    void drop_rows_from(int row);
    // Forgets every cell; the texts stay in the store, so places in it stay good.
    void clear_cells() { drop_rows_from(0); }

    // Limits for what readers keep (none until set). A text past them is not stored and a
    // cell past them is not placed; the first limit passed is remembered, and readers
    // check limit_passed() to stop and refuse the workbook.
    void set_limits(const ImportLimits& limits) { limits_ = limits; }
    // The name of the first limit passed, or nullptr.
    const char* limit_passed() const {
        return store_passed_ != nullptr ? store_passed_ : cells_passed_;
    }
    // The same for the cells alone, for a reader whose store another thread fills.
    const char* cells_limit_passed() const { return cells_passed_; }
    // The limit passed and its size, for a person: "text kept: more than 268435456 bytes".
    std::string limit_message() const;
    // For readers that append to text_store() themselves: whether the store is still
    // within its limit (remembered when it is not).
    bool store_within_limits();
    // Whether a cell text being built may grow to `size` bytes (remembered when not).
    bool cell_within_limits(std::uint64_t size);

    // Whether the row ends the posts: its kept cells are all blank (empty, or a text of
    // nothing but spaces). Readers use it to stop at the row where the import stops.
    bool row_is_blank(int row) const;

  private:
    struct Slot;
    // The cells' array, kept in cell.cpp with the allocator that gives it huge pages.
    struct Slots;
    Slot* slot(int row, int column);
    const Slot* find(int row, int column) const;

    void count_cell_text(const Slot* old, std::uint64_t size);

    int columns_;
    bool date_1904_ = false;
    ImportLimits limits_;
    // Kept apart, as the store and the cells may be written by two threads of one read
    // (a shared-string table beside the sheet) until they are joined.
    const char* store_passed_ = nullptr;
    const char* cells_passed_ = nullptr;
    std::uint64_t cell_text_ = 0;   // every placed cell's text, shared texts counted each time
    std::unique_ptr<Slots> cells_;  // row-major, columns_ per row; none once moved from
    std::string texts_;             // every text, code page 936
};

}  // namespace pushdesk
