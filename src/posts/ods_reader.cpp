/*
 * Reads the first table of an OpenDocument spreadsheet package into a CellGrid by streaming
 * content.xml through ContentHandler. The handler tracks table, cell and paragraph nesting, builds
 * each cell's value from its value-type attributes or its paragraph text, and collects one row of
 * the grid's column count in a buffer. When a row ends, that buffer is written into the grid as
 * many times as the row is repeated. Parsing stops through the handler's done flag at the end of
 * the first table, at the first blank row from row 1 on, at kMaxSheetRows, or when a grid limit is
 * passed. read_package then turns a passed limit, a parse problem or the handler's broken flag
 * into a Refusal, in that order.
 */
#include "posts/ods_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "posts/xlsx_reader.h"
#include "posts/zip_package.h"
#include "text/codepage.h"

namespace pushdesk::ods {

namespace {

using zip::attribute;

// The attribute with this local name in the given namespace family (office:value-type
// rather than calcext:value-type).
const char* attribute_in(const char** attributes, std::string_view ns_part,
                         std::string_view local) {
    // Names come as "namespace\x01local", paired with values until a null name. The local part
    // must match exactly, but the namespace only has to contain ns_part, so "office" matches any
    // URI holding that word.
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        const std::string_view name(a[0]);
        const auto sep = name.rfind('\x01');
        if (sep == std::string_view::npos || name.substr(sep + 1) != local) {
            continue;
        }
        if (name.substr(0, sep).find(ns_part) != std::string_view::npos) {
            return a[1];
        }
    }
    return nullptr;
}

// Missing, malformed or below-1 counts read as 1, and counts past 2^40 are clamped to it. For
// example, "3" gives 3, "0" and "-2" give 1, and a 30-digit count gives 2^40. Trailing junk after
// the digits is ignored, so "3x" gives 3.
long long repeat_count(const char* value) {
    if (value == nullptr) {
        return 1;
    }
    long long n = 0;
    const std::string_view s(value);
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc::result_out_of_range) {
        return 1LL << 40;
    }
    if (ec != std::errc() || n < 1) {
        return 1;
    }
    // Far past any sheet's size, and small enough that sums of counts cannot overflow.
    return std::min<long long>(n, 1LL << 40);
}

// Strings holding x, n or i are refused before strtod sees them, so hex floats, "nan" and "inf"
// never parse. The whole string must be consumed and the result must be finite, so "1e400" is
// refused.
bool parse_double(const char* value, double& out) {
    if (value == nullptr) {
        return false;
    }
    const std::string s(value);
    if (s.empty() || s.size() > 64 || s.find_first_of("xXnNiI") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

// PT10H10M10.5S (and PnDTnH…) as a fraction of a day.
std::optional<double> duration_days(std::string_view s) {
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] != 'P') {
        return std::nullopt;
    }
    s.remove_prefix(1);
    double seconds = 0;
    bool in_time = false;
    while (!s.empty()) {
        if (s[0] == 'T') {
            in_time = true;
            s.remove_prefix(1);
            continue;
        }
        std::size_t n = 0;
        while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) {
            ++n;
        }
        if (n == 0 || n == s.size() || n > 32) {
            return std::nullopt;
        }
        const double v = std::strtod(std::string(s.substr(0, n)).c_str(), nullptr);
        const char unit = s[n];
        s.remove_prefix(n + 1);
        if (unit == 'D' && !in_time) {
            seconds += v * 86400;
        } else if (unit == 'H' && in_time) {
            seconds += v * 3600;
        } else if (unit == 'M' && in_time) {
            seconds += v * 60;
        } else if (unit == 'S' && in_time) {
            seconds += v;
        } else {
            return std::nullopt;
        }
    }
    const double days = seconds / 86400;
    return negative ? -days : days;
}

class ContentHandler : public zip::XmlHandler {
  public:
    explicit ContentHandler(CellGrid& grid) : grid_(grid) {}

    // While skip_ is positive, every start only deepens the skip and every end undoes it, so the
    // whole subtree of an annotation or an extra table is ignored.
    void start(std::string_view name, const char** a) override {
        if (skip_ > 0) {
            ++skip_;
            return;
        }
        // The null date is taken only outside a table, because the date system is fixed once, at
        // the first table's start.
        if (name == "null-date" && table_depth_ == 0) {
            if (const char* v = attribute(a, "date-value")) {
                null_date_ = v;
            }
            return;
        }
        if (name == "table") {
            // A nested table or any table after the first is skipped whole, leaving table_depth_
            // unchanged.
            if (table_depth_ > 0 || tables_seen_ > 0) {
                ++table_depth_;  // a table inside a cell, or a later sheet
                skip_ = 1;
                --table_depth_;
                return;
            }
            ++tables_seen_;
            table_depth_ = 1;
            set_dates();
            return;
        }
        if (table_depth_ == 0) {
            return;
        }
        // Clearing the buffer keeps a shorter row from inheriting the previous row's cells.
        if (name == "table-row") {
            row_repeat_ = repeat_count(attribute(a, "number-rows-repeated"));
            column_ = 0;
            std::fill(row_cells_.begin(), row_cells_.end(), CellValue{});
            return;
        }
        // A covered cell, one hidden under a merged cell, still takes its column slots.
        if (name == "table-cell" || name == "covered-table-cell") {
            in_cell_ = true;
            cell_repeat_ = repeat_count(attribute(a, "number-columns-repeated"));
            cell_ = CellValue{};
            paragraphs_ = 0;
            cell_text_.clear();
            read_value(a);
            return;
        }
        if (!in_cell_) {
            return;
        }
        // Annotation text is skipped so that a cell's comment never joins its value.
        if (name == "annotation") {
            skip_ = 1;
        } else if (name == "p" || name == "h") {
            // Only an outermost paragraph counts. Paragraphs are joined with '\n', and a nested p
            // or h adds no break.
            if (paragraph_depth_ == 0) {
                if (paragraphs_ > 0) {
                    cell_text_ += '\n';
                }
                ++paragraphs_;
            }
            ++paragraph_depth_;
        } else if (paragraph_depth_ > 0) {
            if (name == "s") {
                // A text:s count is capped at 65536 spaces per element.
                const long long n = std::min<long long>(repeat_count(attribute(a, "c")), 1 << 16);
                // Counted before it is stored: a few bytes of markup stand for many spaces.
                if (!grid_.cell_within_limits(cell_text_.size() + static_cast<std::size_t>(n))) {
                    done = true;
                    return;
                }
                cell_text_.append(static_cast<std::size_t>(n), ' ');
            } else if (name == "tab") {
                cell_text_ += '\t';
            } else if (name == "line-break") {
                cell_text_ += '\n';
            }
        }
    }

    void end(std::string_view name) override {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (table_depth_ == 0) {
            return;
        }
        // The end of the first table sets done, so the rest of the document is not parsed.
        if (name == "table") {
            table_depth_ = 0;
            done = true;
        } else if (name == "p" || name == "h") {
            if (paragraph_depth_ > 0) {
                --paragraph_depth_;
            }
        } else if (name == "table-cell" || name == "covered-table-cell") {
            in_cell_ = false;
            finish_cell();
        } else if (name == "table-row") {
            finish_row();
        }
    }

    // Text is kept only inside a paragraph of a cell. The grown size is checked before the append,
    // so a single oversized run stops the read without being stored.
    void text(std::string_view chars) override {
        if (skip_ == 0 && in_cell_ && paragraph_depth_ > 0) {
            if (!grid_.cell_within_limits(cell_text_.size() + chars.size())) {
                done = true;
                return;
            }
            cell_text_ += chars;
        }
    }

    bool broken = false;

  private:
    void set_dates() {
        // Serials count from the document's null date; 1904-01-01 is the 1904 system,
        // anything else is read in the 1900 system from 1899-12-30.
        if (null_date_.rfind("1904-01-01", 0) == 0) {
            grid_.set_date_1904(true);
        }
    }

    // The office-namespace value-type wins over an unprefixed one, and a calcext type of "error"
    // marks the cell as an error whatever its office type.
    void read_value(const char** a) {
        const char* type = attribute_in(a, "office", "value-type");
        if (type == nullptr) {
            type = attribute(a, "value-type");
        }
        const char* calc_type = attribute_in(a, "calcext", "value-type");
        value_type_ = type != nullptr ? type : "";
        is_error_ = calc_type != nullptr && std::string_view(calc_type) == "error";
        string_value_.reset();
        double number = 0;
        if (value_type_ == "float" || value_type_ == "percentage" || value_type_ == "currency") {
            if (parse_double(attribute(a, "value"), number)) {
                cell_.kind = CellKind::number;
                cell_.number = number;
                cell_.style =
                    value_type_ == "currency" ? NumberStyle::currency : NumberStyle::general;
            }
        } else if (value_type_ == "date") {
            const char* v = attribute(a, "date-value");
            if (const auto days = v != nullptr ? xlsx::iso_days(v) : std::nullopt) {
                cell_.kind = CellKind::number;
                cell_.style = NumberStyle::date;
                // When the null date is 1904-01-01, the value from iso_days is shifted back 1462
                // days.
                cell_.number = grid_.date_1904() ? *days - 1462 : *days;
            }
        } else if (value_type_ == "time") {
            const char* v = attribute(a, "time-value");
            if (const auto days = v != nullptr ? duration_days(v) : std::nullopt) {
                cell_.kind = CellKind::number;
                cell_.style = NumberStyle::date;
                cell_.number = *days;
            }
        } else if (value_type_ == "boolean") {
            const char* v = attribute(a, "boolean-value");
            cell_.kind = CellKind::boolean;
            // Any boolean-value other than exactly "true", or none at all, reads as 0.
            cell_.number = v != nullptr && std::string_view(v) == "true" ? 1 : 0;
        } else if (value_type_ == "string") {
            // A string-value attribute, when present, replaces the paragraph text in finish_cell.
            if (const char* v = attribute(a, "string-value")) {
                if (!grid_.cell_within_limits(std::strlen(v))) {
                    done = true;
                    return;
                }
                string_value_ = v;
            }
        }
    }

    // A cell becomes text only when no number or boolean was read, it is not an error, its type is
    // string or missing, and it has a string-value or at least one paragraph. An empty text:p
    // therefore gives an empty text cell. An error cell drops any number and keeps its shown text.
    // Copies land only inside the kept columns. For example, with 4 columns, column_ 2 and a
    // repeat of 5, columns 2 and 3 are written and column_ becomes 7.
    void finish_cell() {
        if (cell_.kind == CellKind::empty && !is_error_ &&
            (value_type_ == "string" || value_type_.empty()) &&
            (string_value_ || paragraphs_ > 0)) {
            cell_.kind = CellKind::text;
            cell_.text = utf8_to_cp936(string_value_ ? *string_value_ : cell_text_);
        } else if (is_error_) {
            cell_ = CellValue{};
            cell_.kind = CellKind::error;
            cell_.text = utf8_to_cp936(cell_text_);
        }
        const long long columns = static_cast<long long>(row_cells_.size());
        for (long long i = 0; i < cell_repeat_ && column_ + i < columns; ++i) {
            row_cells_[static_cast<std::size_t>(column_ + i)] = cell_;
        }
        column_ = std::min<long long>(column_ + cell_repeat_, 1LL << 40);
    }

    // Blank means blank within the kept columns. Such a row writes nothing and ends the read as
    // soon as it lands on row 1 or later. A blank row repeated far past the sheet's end therefore
    // does no harm.
    void finish_row() {
        bool blank = true;
        for (const auto& cell : row_cells_) {
            if (cell.kind != CellKind::empty) {
                blank = false;
            }
        }
        // A repeated row past the sheet's last row: LibreOffice and Excel cut such a
        // file down; we take it for damaged rather than store a million copies.
        const long long last = row_ + row_repeat_;
        if (!blank && last > kMaxSheetRows) {
            broken = true;
            done = true;
            return;
        }
        // A repeated row's texts are stored once and placed in every copy.
        std::vector<CellGrid::TextRef> texts(row_cells_.size());
        for (std::size_t c = 0; c < row_cells_.size() && !blank; ++c) {
            const CellKind kind = row_cells_[c].kind;
            if (kind == CellKind::text || kind == CellKind::error) {
                // One stored text per column serves every copy of the row, so the stored-text
                // limit counts it once while the cell-text limit counts each copy.
                texts[c] = grid_.keep_text(row_cells_[c].text);
            }
        }
        // Every copy counts towards the cell-text limit; the loop stops at the first
        // copy past it, so its time is bounded by what the limit allows.
        for (long long r = 0; r < row_repeat_ && !done && grid_.limit_passed() == nullptr; ++r) {
            const int row = static_cast<int>(row_ + r);
            if (row >= kMaxSheetRows) {
                done = true;
                break;
            }
            for (std::size_t c = 0; c < row_cells_.size() && !blank; ++c) {
                const CellValue& cell = row_cells_[c];
                if (cell.kind == CellKind::text || cell.kind == CellKind::error) {
                    grid_.set_text(row, static_cast<int>(c), texts[c], cell.kind);
                } else if (cell.kind != CellKind::empty) {
                    grid_.set(row, static_cast<int>(c), cell);
                }
            }
            if (row >= 1 && grid_.row_is_blank(row)) {
                done = true;  // the posts end at the first blank row
            }
        }
        // The clamp keeps row_ within int range for the casts at the next row.
        row_ = std::min<long long>(last, kMaxSheetRows);
    }

    CellGrid& grid_;
    // This sizes itself from grid_.columns(), so grid_ must stay declared before it.
    std::vector<CellValue> row_cells_ =
        std::vector<CellValue>(static_cast<std::size_t>(grid_.columns()));
    // This default applies when the document gives no null-date, which selects the 1900 system.
    std::string null_date_ = "1899-12-30";
    int tables_seen_ = 0;
    int table_depth_ = 0;
    int skip_ = 0;
    long long row_ = 0;
    long long row_repeat_ = 1;
    long long column_ = 0;
    long long cell_repeat_ = 1;
    bool in_cell_ = false;
    int paragraph_depth_ = 0;
    int paragraphs_ = 0;
    bool is_error_ = false;
    std::string value_type_;
    std::optional<std::string> string_value_;
    std::string cell_text_;
    CellValue cell_;
};

std::optional<CellGrid> read_package(const zip::Package& package, int columns, Refusal* why) {
    // An encrypted document keeps its parts readable only with the password.
    if (const auto manifest = package.read("META-INF/manifest.xml")) {
        // The manifest is searched as plain text, without parsing it.
        if (manifest->find("encryption-data") != std::string::npos) {
            refuse(why, Refusal::Kind::encrypted, "the document is encrypted");
            return std::nullopt;
        }
    }
    if (!package.has("content.xml")) {
        refuse(why, Refusal::Kind::not_workbook, "a zip package without content.xml");
        return std::nullopt;
    }
    CellGrid grid(columns);
    // The limits grow with the package's size, as ImportLimits::for_file sets them.
    grid.set_limits(ImportLimits::for_file(package.source_size()));
    ContentHandler handler(grid);
    // Both a false result and no result count as a failed parse.
    const bool parsed = package.parse("content.xml", handler) == std::optional<bool>(true);
    // A passed limit is reported before a parse failure, so a file stopped by a limit is refused
    // with that limit's message whatever the parse returned.
    if (grid.limit_passed() != nullptr) {
        refuse(why, Refusal::Kind::limit, grid.limit_message());
        return std::nullopt;
    }
    if (!parsed) {
        refuse(why, package.problem().kind, package.problem().detail);
        return std::nullopt;
    }
    // broken is checked last, after a successful parse with no limit passed.
    if (handler.broken) {
        refuse(why, Refusal::Kind::limit,
               "rows: the table repeats a row past row " + std::to_string(kMaxSheetRows));
        return std::nullopt;
    }
    return grid;
}

}  // namespace

std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             int columns, Refusal* why) {
    const auto package = zip::Package::open_memory(data, size, why);
    // A package that fails to open has already filled `why`, so no refusal is added here.
    return package ? read_package(*package, columns, why) : std::nullopt;
}

std::optional<CellGrid> read_workbook_file(const std::string& path, int columns, Refusal* why) {
    const auto package = zip::Package::open_file(path, why);
    if (!package) {
        return std::nullopt;
    }
    return read_package(*package, columns, why);
}

std::optional<CellGrid> read_parts(const std::vector<std::pair<std::string, std::string>>& parts,
                                   int columns, Refusal* why) {
    const auto package = zip::Package::from_parts(parts);
    return read_package(*package, columns, why);
}

}  // namespace pushdesk::ods
