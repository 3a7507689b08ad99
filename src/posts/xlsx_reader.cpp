#include "posts/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "posts/huge_pages.h"
#include "posts/xlsx_strings_beside.h"
#include "posts/zip_package.h"
#include "text/codepage.h"

namespace pushdesk::xlsx {

namespace {

using zip::attribute;

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_xml_space(std::string_view s) {
    while (!s.empty() && is_xml_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_xml_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// UTF-8 text of the file with its _xHHHH_ escapes decoded, appended in code page 936.
void sheet_text(std::string& to, std::string_view utf8) {
    // Almost no text holds an escape, and the direct conversion skips a UTF-16 copy.
    if (utf8.find("_x") == std::string_view::npos) {
        append_utf8_as_cp936(to, utf8);
        return;
    }
    std::u16string units = utf8_to_utf16(utf8);
    if (units.find(u"_x") != std::u16string::npos) {
        std::u16string out;
        out.reserve(units.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (units[i] == u'_' && i + 6 < units.size() && units[i + 1] == u'x' &&
                units[i + 6] == u'_') {
                int value = 0;
                bool hex = true;
                for (std::size_t k = 2; k < 6; ++k) {
                    const int d = hex_digit(units[i + k]);
                    hex = hex && d >= 0;
                    value = value * 16 + (d < 0 ? 0 : d);
                }
                if (hex) {
                    out.push_back(static_cast<char16_t>(value));
                    i += 6;
                    continue;
                }
            }
            out.push_back(units[i]);
        }
        units.swap(out);
    }
    append_utf16_as_cp936(to, units);
}

// A run of <t> text with whether it keeps its white space.
struct Run {
    std::string text;
    bool preserve = false;
};

// Text without xml:space="preserve" loses its leading and trailing white space, as the
// spreadsheet program reads it; a run of nothing but white space inside rich text stays.
std::string join_runs(std::span<const Run> runs) {
    std::string out;
    for (const auto& run : runs) {
        if (run.preserve || run.text.empty()) {
            out += run.text;
        } else if (trim_xml_space(run.text).empty() && runs.size() > 1) {
            out += run.text;
        } else {
            out += trim_xml_space(run.text);
        }
    }
    return out;
}

// Collects the runs of an <si> or <is>: <t> directly or inside <r>, never inside <rPh>.
class RunCollector {
  public:
    void start(std::string_view name, const char** attributes) {
        if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && phonetic_ == 0) {
            in_t_ = true;
            // Run strings are kept between cells so each cell does not allocate them anew.
            if (used_ == runs_.size()) {
                runs_.emplace_back();
            }
            runs_[used_].text.clear();
            runs_[used_].preserve = zip::preserves_space(attributes);
            ++used_;
        }
    }
    void end(std::string_view name) {
        if (name == "rPh" && phonetic_ > 0) {
            --phonetic_;
        } else if (name == "t") {
            in_t_ = false;
        }
    }
    void text(std::string_view chars) {
        if (in_t_ && phonetic_ == 0) {
            runs_[used_ - 1].text += chars;
        }
    }
    // Appends the collected text to `to` and starts over.
    void take(std::string& to) {
        if (used_ == 1) {
            // One run, the common case, converts without being joined into a copy first.
            const Run& run = runs_[0];
            sheet_text(to, run.preserve || run.text.empty() ? std::string_view(run.text)
                                                            : trim_xml_space(run.text));
        } else if (used_ > 1) {
            sheet_text(to, join_runs(std::span<const Run>(runs_.data(), used_)));
        }
        reset();
    }
    void reset() {
        used_ = 0;
        in_t_ = false;
        phonetic_ = 0;
    }

  private:
    std::vector<Run> runs_;
    std::size_t used_ = 0;  // runs of the present text; later ones are spare buffers
    bool in_t_ = false;
    int phonetic_ = 0;
};

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

class RelsHandler : public zip::XmlHandler {
  public:
    explicit RelsHandler(std::string source) : source_(std::move(source)) {}
    void start(std::string_view name, const char** a) override {
        if (name != "Relationship") {
            return;
        }
        const char* id = attribute(a, "Id");
        const char* type = attribute(a, "Type");
        const char* target = attribute(a, "Target");
        const char* mode = attribute(a, "TargetMode");
        if (id == nullptr || target == nullptr ||
            (mode != nullptr && std::string_view(mode) == "External")) {
            return;
        }
        rels[id] = Relationship{type != nullptr ? type : "", zip::resolve_target(source_, target)};
        order.emplace_back(id);
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}

    // The first relationship whose type ends with `/kind`.
    const Relationship* by_type(std::string_view kind) const {
        for (const auto& id : order) {
            const auto& rel = rels.at(id);
            if (ends_with(rel.type, kind)) {
                return &rel;
            }
        }
        return nullptr;
    }

    std::unordered_map<std::string, Relationship> rels;
    std::vector<std::string> order;

  private:
    std::string source_;
};

std::string rels_name(std::string_view part) {
    const auto slash = part.rfind('/');
    const std::string dir(slash == std::string_view::npos ? "" : part.substr(0, slash + 1));
    return dir + "_rels/" +
           std::string(slash == std::string_view::npos ? part : part.substr(slash + 1)) + ".rels";
}

std::optional<RelsHandler> read_rels(const zip::Package& package, std::string_view part) {
    RelsHandler handler{std::string(part)};
    const auto xml = package.read(rels_name(part));
    if (!xml) {
        return handler;  // a part without relationships
    }
    if (!zip::parse_xml(*xml, handler)) {
        return std::nullopt;
    }
    return handler;
}

class WorkbookHandler : public zip::XmlHandler {
  public:
    void start(std::string_view name, const char** a) override {
        if (name == "workbookPr") {
            if (const char* v = attribute(a, "date1904")) {
                const std::string_view s(v);
                date_1904 = s == "1" || s == "true";
            }
        } else if (name == "sheet") {
            // The relationship id is the r:id attribute; "id" names nothing else here.
            if (const char* id = attribute(a, "id")) {
                sheet_ids.emplace_back(id);
            }
        }
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}

    bool date_1904 = false;
    std::vector<std::string> sheet_ids;
};

int parse_int(std::string_view s, int fallback) {
    s = trim_xml_space(s);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && ptr == s.data() + s.size() ? value : fallback;
}

class StylesHandler : public zip::XmlHandler {
  public:
    void start(std::string_view name, const char** a) override {
        if (name == "numFmt") {
            const char* id = attribute(a, "numFmtId");
            const char* code = attribute(a, "formatCode");
            if (id != nullptr && code != nullptr) {
                custom_[parse_int(id, -1)] = number_format_style(utf8_to_utf16(code));
            }
        } else if (name == "cellXfs") {
            in_cell_xfs_ = true;
        } else if (name == "xf" && in_cell_xfs_) {
            const char* id = attribute(a, "numFmtId");
            const int format = id != nullptr ? parse_int(id, 0) : 0;
            const auto it = custom_.find(format);
            styles.push_back(it != custom_.end() ? it->second : builtin_format_style(format));
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") {
            in_cell_xfs_ = false;
        }
    }
    void text(std::string_view) override {}

    std::vector<NumberStyle> styles;

  private:
    std::unordered_map<int, NumberStyle> custom_;
    bool in_cell_xfs_ = false;
};

using SharedStrings = std::vector<CellGrid::TextRef, HugePageAllocator<CellGrid::TextRef>>;

class SharedStringsHandler : public zip::XmlHandler {
  public:
    explicit SharedStringsHandler(CellGrid& store) : store_(store) {}

    void start(std::string_view name, const char** a) override {
        if (name == "si") {
            in_si_ = true;
        } else if (in_si_) {
            runs_.start(name, a);
        } else if (name == "sst") {
            // The declared count sizes the table once; it is only a hint, as some
            // writers declare fewer strings than they write, so it is capped.
            const char* declared = attribute(a, "uniqueCount");
            constexpr int kMostReservedStrings = 1 << 20;
            strings.reserve(static_cast<std::size_t>(std::clamp(
                declared != nullptr ? parse_int(declared, 0) : 0, 0, kMostReservedStrings)));
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            in_si_ = false;
            const std::size_t start = store_.text_store().size();
            runs_.take(store_.text_store());
            if (!store_.store_within_limits()) {
                done = true;
                return;
            }
            strings.push_back(store_.text_since(start));
        } else if (in_si_) {
            runs_.end(name);
        }
    }
    void text(std::string_view chars) override {
        if (in_si_) {
            runs_.text(chars);
        }
    }

    SharedStrings strings;

  private:
    CellGrid& store_;
    RunCollector runs_;
    bool in_si_ = false;
};

// Column index (0-based) of a cell reference such as "AB12"; -1 when it has no letters.
int column_of(std::string_view ref) {
    int column = 0;
    std::size_t i = 0;
    while (i < ref.size() && i < 3) {
        char c = ref[i];
        if (c == '$' && i == 0) {
            ref.remove_prefix(1);
            continue;
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c < 'A' || c > 'Z') {
            break;
        }
        column = column * 26 + (c - 'A' + 1);
        ++i;
    }
    return i == 0 ? -1 : column - 1;
}

bool parse_number(std::string_view s, double& out) {
    s = trim_xml_space(s);
    if (s.empty() || s.size() > 64) {
        return false;
    }
    const std::string copy(s);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod also takes "nan", "inf" and hex floats, which are no cell values.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) ||
        copy.find_first_of("xXnNiI") != std::string::npos) {
        return false;
    }
    out = value;
    return true;
}

// Reads the cells of the first sheet into the grid. Without the shared strings at hand
// (`strings` null: they are read on another thread meanwhile), the cells that need them
// and the sheet's own texts wait in a list, and settle() places them once the strings
// are in; a row that may be blank only by its strings is decided then too. A sheet that
// leaves anything to doubt that way (a cell written twice, a damaged part after such a
// row) asks to be read again with the strings (`again`).
class SheetHandler : public zip::XmlHandler {
  public:
    SheetHandler(CellGrid& grid, const SharedStrings* strings,
                 const std::vector<NumberStyle>& styles)
        : grid_(grid), strings_(strings), styles_(styles) {}

    void start(std::string_view name, const char** a) override {
        if (in_cell_) {
            if (name == "v") {
                in_v_ = true;
                v_preserve_ = zip::preserves_space(a);
                has_v_ = true;
            } else if (name == "is") {
                in_is_ = true;
                has_is_ = true;
            } else if (in_is_) {
                runs_.start(name, a);
            }
            return;
        }
        if (name == "dimension") {
            reserve_dimension(attribute(a, "ref"));
            return;
        }
        if (name == "row") {
            const char* r = attribute(a, "r");
            const int row = r != nullptr ? parse_int(r, -1) - 1 : row_ + 1;
            if (row < 0 || row >= kMaxSheetRows) {
                broken = true;
                done = true;
                return;
            }
            // A row missing below the heading is blank: the posts end there.
            if (row > std::max(seen_ + 1, 1)) {
                done = true;
                return;
            }
            if (row > seen_) {
                seen_ = row;
            }
            row_ = row;
            column_ = -1;
            row_waits_ = false;
        } else if (name == "c") {
            in_cell_ = true;
            has_v_ = has_is_ = false;
            value_.clear();
            const char* ref = attribute(a, "r");
            const int column = ref != nullptr ? column_of(ref) : -1;
            column_ = column >= 0 ? column : column_ + 1;
            const char* t = attribute(a, "t");
            type_ = t != nullptr ? t : "n";
            const char* s = attribute(a, "s");
            const int style = s != nullptr ? parse_int(s, 0) : 0;
            style_ = style >= 0 && static_cast<std::size_t>(style) < styles_.size()
                         ? styles_[static_cast<std::size_t>(style)]
                         : NumberStyle::general;
        }
    }

    void end(std::string_view name) override {
        if (in_cell_) {
            if (name == "v") {
                in_v_ = false;
            } else if (name == "is") {
                in_is_ = false;
            } else if (name == "c") {
                in_cell_ = false;
                finish_cell();
            } else if (in_is_) {
                runs_.end(name);
            }
            return;
        }
        if (grid_.cells_limit_passed() != nullptr) {
            done = true;  // the workbook will be refused: reading on would be wasted
        } else if (name == "row" && row_ >= 1 && grid_.row_is_blank(row_)) {
            if (row_waits_) {
                maybe_blank_.push_back(row_);  // blank unless its strings say otherwise
            } else {
                done = true;
            }
        } else if (name == "sheetData") {
            done = true;
        }
    }

    void text(std::string_view chars) override {
        if (in_v_) {
            value_ += chars;
        } else if (in_is_) {
            runs_.text(chars);
        }
    }

    // Places the cells that waited for the shared strings, and ends the sheet at the
    // first row that turns out blank.
    void settle(const SharedStrings& strings) {
        const std::uint64_t base = grid_.text_store().size();
        grid_.text_store() += own_texts_;
        for (const Waiting& w : waiting_) {
            if (w.kind != CellKind::empty) {
                const CellGrid::TextRef own = own_refs_[w.index];
                grid_.set_text(static_cast<int>(w.row), w.column,
                               CellGrid::TextRef{base + own.offset, own.size}, w.kind);
            } else if (w.index < strings.size()) {
                grid_.set_text(static_cast<int>(w.row), w.column, strings[w.index]);
            }
        }
        for (const int row : maybe_blank_) {
            if (grid_.row_is_blank(row)) {
                grid_.drop_rows_from(row + 1);
                break;
            }
        }
    }
    // Whether the sheet must be read again with the strings at hand: it wrote a cell
    // twice, or it ended damaged after a row that may have ended the posts.
    bool again(bool parsed) const {
        return twice_ || ((!parsed || broken) && !maybe_blank_.empty());
    }

    bool broken = false;
    void expect_cells(std::size_t cells) {
        waiting_.reserve(cells);
        maybe_blank_.reserve(cells / 2);
    }

  private:
    // A cell placed by settle(): a shared string (kind empty) or a text of the sheet's own
    // (at own_refs_[index] in own_texts_). Kept small: a large sheet has one for each cell.
    struct Waiting {
        std::uint32_t row;
        std::uint16_t column;
        CellKind kind;
        std::uint32_t index;
    };

    // The used range ("A1:D65000") sizes the grid once instead of growing it row by row;
    // a claim larger than any post list is only a hint, so the reservation is capped.
    void reserve_dimension(const char* ref) {
        if (ref == nullptr) {
            return;
        }
        std::string_view last(ref);
        last.remove_prefix(std::min(last.size(), last.find(':') + 1));
        const auto digits = last.find_first_of("0123456789");
        if (digits == std::string_view::npos) {
            return;
        }
        constexpr int kMostReservedRows = 1 << 17;
        grid_.reserve_rows(std::min(parse_int(last.substr(digits), 0), kMostReservedRows));
    }

    void finish_cell() {
        if (row_ < 0) {
            row_ = 0;
        }
        if (row_ >= kMaxSheetRows || column_ < 0 || column_ >= grid_.columns()) {
            runs_.reset();
            return;
        }
        if (strings_ == nullptr) {
            // Waiting cells are placed later, in order, which is only right while no
            // cell comes back to a place already written.
            if (row_ < last_row_ || (row_ == last_row_ && column_ <= last_column_)) {
                twice_ = true;
                done = true;
                return;
            }
            last_row_ = row_;
            last_column_ = column_;
        }
        grid_.set_empty(row_, column_);
        if (type_ == "inlineStr") {
            if (has_is_) {
                put_text(CellKind::text, [&](std::string& to) { runs_.take(to); });
            }
            return;
        }
        if (!has_v_ || value_.empty()) {
            return;  // a formula without a cached value, or a styled empty cell
        }
        if (type_ == "s") {
            const int index = parse_int(value_, -1);
            if (index < 0) {
                return;
            }
            if (strings_ == nullptr) {
                waiting_.push_back({static_cast<std::uint32_t>(row_),
                                    static_cast<std::uint16_t>(column_), CellKind::empty,
                                    static_cast<std::uint32_t>(index)});
                row_waits_ = true;
            } else if (static_cast<std::size_t>(index) < strings_->size()) {
                grid_.set_text(row_, column_, (*strings_)[static_cast<std::size_t>(index)]);
            }
        } else if (type_ == "str") {
            put_text(CellKind::text, [&](std::string& to) {
                sheet_text(to, v_preserve_ ? std::string_view(value_) : trim_xml_space(value_));
            });
        } else if (type_ == "b") {
            const auto v = trim_xml_space(value_);
            grid_.set_boolean(row_, column_, v == "1" || v == "true");
        } else if (type_ == "e") {
            put_text(CellKind::error,
                     [&](std::string& to) { sheet_text(to, trim_xml_space(value_)); });
        } else if (type_ == "d") {
            if (const auto serial = iso_serial(trim_xml_space(value_), grid_.date_1904())) {
                grid_.set_number(row_, column_, *serial, NumberStyle::date);
            }
        } else {
            double number = 0;
            if (parse_number(value_, number)) {
                grid_.set_number(row_, column_, number, style_);
            }
        }
    }

    // Converts the cell's text straight into the grid's store (or, while the shared
    // strings are being written there, into a store of the sheet's own).
    template <class Write>
    void put_text(CellKind kind, Write&& write) {
        if (strings_ == nullptr) {
            const std::size_t start = own_texts_.size();
            write(own_texts_);
            const auto size = static_cast<std::uint32_t>(
                std::min<std::size_t>(own_texts_.size() - start, UINT32_MAX));
            waiting_.push_back({static_cast<std::uint32_t>(row_),
                                static_cast<std::uint16_t>(column_), kind,
                                static_cast<std::uint32_t>(own_refs_.size())});
            own_refs_.push_back(CellGrid::TextRef{start, size});
            row_waits_ = true;
            return;
        }
        const std::size_t start = grid_.text_store().size();
        write(grid_.text_store());
        if (!grid_.store_within_limits()) {
            done = true;
            return;
        }
        grid_.set_text(row_, column_, grid_.text_since(start), kind);
    }

    CellGrid& grid_;
    const SharedStrings* strings_;
    std::vector<Waiting, HugePageAllocator<Waiting>> waiting_;
    std::string own_texts_;
    std::vector<CellGrid::TextRef> own_refs_;
    std::vector<int, HugePageAllocator<int>>
        maybe_blank_;         // rows blank unless their waiting cells say otherwise
    bool row_waits_ = false;  // the present row has waiting cells
    bool twice_ = false;
    int last_row_ = -1;
    int last_column_ = -1;
    const std::vector<NumberStyle>& styles_;
    int row_ = -1;
    int seen_ = -1;
    int column_ = -1;
    bool in_cell_ = false;
    bool in_v_ = false;
    bool in_is_ = false;
    bool has_v_ = false;
    bool has_is_ = false;
    bool v_preserve_ = false;
    std::string type_;
    NumberStyle style_ = NumberStyle::general;
    std::string value_;
    RunCollector runs_;
};

std::optional<CellGrid> read_package(const zip::Package& package, int columns, Refusal* why) {
    const auto fail = [&](Refusal::Kind kind, std::string_view detail) {
        if (package.problem()) {
            refuse(why, package.problem().kind, package.problem().detail);
        }
        refuse(why, kind, detail);
        return std::nullopt;
    };
    // The workbook part, through the package relationships.
    std::string workbook = "xl/workbook.xml";
    if (const auto root = read_rels(package, "")) {
        if (const auto* rel = root->by_type("/officeDocument")) {
            workbook = rel->target;
        }
    }
    if (!package.has(workbook)) {
        refuse(why, Refusal::Kind::not_workbook, "a zip package without a workbook part");
        return std::nullopt;
    }
    WorkbookHandler book;
    if (package.parse(workbook, book) != std::optional<bool>(true)) {
        return fail(Refusal::Kind::damaged, "part " + workbook + " cannot be read");
    }
    const auto rels = read_rels(package, workbook);
    if (!rels) {
        return fail(Refusal::Kind::damaged, "the workbook's relationships cannot be read");
    }
    // The first sheet in workbook order that is a worksheet, hidden or not.
    const Relationship* sheet = nullptr;
    for (const auto& id : book.sheet_ids) {
        const auto it = rels->rels.find(id);
        if (it != rels->rels.end() && ends_with(it->second.type, "/worksheet")) {
            sheet = &it->second;
            break;
        }
    }
    if (sheet == nullptr) {
        refuse(why, Refusal::Kind::damaged, "the workbook names no worksheet");
        return std::nullopt;
    }
    StylesHandler styles;
    if (const auto* rel = rels->by_type("/styles")) {
        if (const auto parsed = package.parse(rel->target, styles); parsed && !*parsed) {
            return fail(Refusal::Kind::damaged, "part " + rel->target + " cannot be read");
        }
    }
    CellGrid grid(columns);
    grid.set_limits(ImportLimits::for_file(package.source_size()));
    const auto over_limit = [&] {
        refuse(why, Refusal::Kind::limit, grid.limit_message());
        return std::nullopt;
    };
    grid.set_date_1904(book.date_1904);
    const auto* strings_rel = rels->by_type("/sharedStrings");
    if (strings_rel != nullptr && !package.has(strings_rel->target)) {
        // Its cells would all read as empty.
        refuse(why, Refusal::Kind::damaged,
               "part " + strings_rel->target + " (the shared strings) is missing");
        return std::nullopt;
    }
    const std::uint64_t strings_size =
        strings_rel != nullptr ? package.size(strings_rel->target) : 0;
    const std::uint64_t sheet_size = package.size(sheet->target);
    // Room for the texts and rows the sheet can hold. Capacity that is never written
    // costs no memory, and growing a large store copies it and touches it twice.
    constexpr std::uint64_t kMostReservedText = 64 << 20;
    grid.reserve_text(
        static_cast<std::size_t>(std::min(strings_size + sheet_size, kMostReservedText)));
    grid.reserve_rows(static_cast<int>(std::min<std::uint64_t>(sheet_size / 64, 1 << 17)));
    // Shared strings go straight into the grid's store; cells refer to them.
    SharedStringsHandler strings(grid);
    std::optional<bool> strings_parsed;
    const auto sheet_parsed = [&](const SharedStrings* at_hand) {
        SheetHandler handler(grid, at_hand, styles.styles);
        if (at_hand == nullptr) {
            handler.expect_cells(
                static_cast<std::size_t>(std::min<std::uint64_t>(sheet_size / 32, 1 << 20)));
        }
        const bool parsed = package.parse(sheet->target, handler) == std::optional<bool>(true);
        return std::pair{parsed && !handler.broken, std::move(handler)};
    };
    // A large table is read on a thread of its own while the sheet is read here: the
    // table's inflating and the sheet's parse are the two long tasks, and they need
    // nothing of each other until the sheet's cells are placed (xlsx_strings_beside.cpp).
    constexpr std::uint64_t kSideBySide = 1 << 20;
    std::unique_ptr<zip::Package> second;
    if (strings_rel != nullptr && strings_size >= kSideBySide && sheet_size >= kSideBySide &&
        (second = package.open_again())) {
        std::optional<std::pair<bool, SheetHandler>> sheet_read;
        strings_parsed = parse_strings_beside(*second, strings_rel->target, strings,
                                              [&] { sheet_read.emplace(sheet_parsed(nullptr)); });
        auto& [parsed, handler] = *sheet_read;
        if (grid.limit_passed() != nullptr) {
            return over_limit();
        }
        if (strings_parsed == std::optional<bool>(false)) {
            if (second->problem()) {
                refuse(why, second->problem().kind, second->problem().detail);
            }
            return fail(Refusal::Kind::damaged, "part " + strings_rel->target + " cannot be read");
        }
        if (!handler.again(parsed)) {
            if (!parsed) {
                return fail(Refusal::Kind::damaged, "part " + sheet->target + " cannot be read");
            }
            handler.settle(strings.strings);
            if (grid.limit_passed() != nullptr) {
                return over_limit();
            }
            return grid;
        }
        grid.clear_cells();  // the strings stay in the store
    } else if (strings_rel != nullptr) {
        strings_parsed = package.parse(strings_rel->target, strings);
        if (grid.limit_passed() != nullptr) {
            return over_limit();
        }
        if (strings_parsed == std::optional<bool>(false)) {
            return fail(Refusal::Kind::damaged, "part " + strings_rel->target + " cannot be read");
        }
    }
    const bool parsed = sheet_parsed(&strings.strings).first;
    if (grid.limit_passed() != nullptr) {
        return over_limit();
    }
    if (!parsed) {
        return fail(Refusal::Kind::damaged, "part " + sheet->target + " cannot be read");
    }
    return grid;
}

long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool read_digits(std::string_view& s, std::size_t count, int& out) {
    if (s.size() < count) {
        return false;
    }
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(count);
    return true;
}

}  // namespace

std::optional<double> iso_days(std::string_view s) {
    double serial = 0;
    bool has_date = false;
    if (s.size() >= 10 && s[4] == '-') {
        int y = 0;
        int m = 0;
        int d = 0;
        if (!read_digits(s, 4, y) || s.empty() || s[0] != '-') {
            return std::nullopt;
        }
        s.remove_prefix(1);
        if (!read_digits(s, 2, m) || s.empty() || s[0] != '-') {
            return std::nullopt;
        }
        s.remove_prefix(1);
        if (!read_digits(s, 2, d) || m < 1 || m > 12 || d < 1 || d > 31) {
            return std::nullopt;
        }
        serial = static_cast<double>(
            days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) -
            days_from_civil(1899, 12, 30));
        has_date = true;
        if (!s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == ' ')) {
            s.remove_prefix(1);
        }
    }
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        int h = 0;
        int mi = 0;
        int sec = 0;
        if (!read_digits(s, 2, h) || s.empty() || s[0] != ':') {
            return std::nullopt;
        }
        s.remove_prefix(1);
        if (!read_digits(s, 2, mi)) {
            return std::nullopt;
        }
        double fraction = 0;
        if (!s.empty() && s[0] == ':') {
            s.remove_prefix(1);
            if (!read_digits(s, 2, sec)) {
                return std::nullopt;
            }
            if (!s.empty() && s[0] == '.') {
                double scale = 0.1;
                s.remove_prefix(1);
                while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
                    fraction += (s[0] - '0') * scale;
                    scale /= 10;
                    s.remove_prefix(1);
                }
            }
        }
        if (h > 24 || mi > 59 || sec > 60) {
            return std::nullopt;
        }
        serial += (h * 3600.0 + mi * 60.0 + sec + fraction) / 86400.0;
    } else if (!has_date) {
        return std::nullopt;
    }
    // A zone (Z or an offset) is left as written: the sheet shows the local reading.
    if (!s.empty() && s[0] != 'Z' && s[0] != 'z' && s[0] != '+' && s[0] != '-') {
        return std::nullopt;
    }
    return serial;
}

std::optional<double> iso_serial(std::string_view text, bool date_1904) {
    const auto days = iso_days(text);
    if (!days) {
        return std::nullopt;
    }
    if (date_1904) {
        return *days - 1462;
    }
    // The 1900 system counts a 29 February 1900 that never was; a time alone stays below 1.
    if (*days >= 1 && *days < 61) {
        return *days - 1;
    }
    return *days;
}

std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             int columns, Refusal* why) {
    const auto package = zip::Package::open_memory(data, size, why);
    if (!package) {
        return std::nullopt;
    }
    return read_package(*package, columns, why);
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

}  // namespace pushdesk::xlsx
