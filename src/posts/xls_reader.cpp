#include "posts/xls_reader.h"

#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include "posts/gsf_support.h"
#include "posts/huge_pages.h"
#include "text/codepage.h"

namespace pushdesk::xls {

namespace {

// Record numbers of the BIFF5/BIFF8 stream.
enum : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kCodePage = 0x0042,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kMulBlank = 0x00BE,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kDimensions = 0x0200,
    kBlank = 0x0201,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormulaOld = 0x0406,
    kFormat = 0x041E,
    kBof = 0x0809,
};

// Larger files are read through libgsf's own file input instead of one buffer.
constexpr std::size_t kMostBufferedFile = std::size_t{512} << 20;

constexpr std::uint16_t kBofGlobals = 0x0005;
constexpr std::uint16_t kBofWorksheet = 0x0010;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;

std::uint16_t u16_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
double f64_at(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | p[i];
    }
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double rk_value(std::uint32_t rk) {
    double value = 0;
    if ((rk & 2U) != 0) {
        // 30-bit signed integer in the upper bits.
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCU) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    if ((rk & 1U) != 0) {
        value /= 100;
    }
    return value;
}

struct Record {
    std::uint16_t id = 0;
    std::span<const std::uint8_t> body;
};

// Walks the records of the stream; a record whose length runs past the end stops it.
class RecordStream {
  public:
    RecordStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool seek(std::size_t offset) {
        if (offset >= size_) {
            return false;
        }
        pos_ = offset;
        return true;
    }

    bool next(Record& out) {
        if (size_ - pos_ < 4) {
            return false;
        }
        const std::uint16_t id = u16_at(data_ + pos_);
        const std::size_t length = u16_at(data_ + pos_ + 2);
        if (size_ - pos_ - 4 < length) {
            return false;
        }
        out.id = id;
        out.body = {data_ + pos_ + 4, length};
        pos_ += 4 + length;
        return true;
    }

    bool peek_id(std::uint16_t& id) const {
        if (size_ - pos_ < 4) {
            return false;
        }
        id = u16_at(data_ + pos_);
        return true;
    }

    // A record and the CONTINUE records that carry on its data.
    std::vector<std::span<const std::uint8_t>> with_continues(const Record& first) {
        std::vector<std::span<const std::uint8_t>> parts{first.body};
        std::uint16_t id = 0;
        Record cont;
        while (peek_id(id) && id == kContinue && next(cont)) {
            parts.push_back(cont.body);
        }
        return parts;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Reads across a record and its CONTINUE records. Plain bytes run on from one part to
// the next; the characters of a string that break at a part boundary resume after one
// option byte that says whether the rest is 8-bit or 16-bit.
class PartReader {
  public:
    explicit PartReader(std::vector<std::span<const std::uint8_t>> parts, std::size_t start = 0)
        : parts_(std::move(parts)), offset_(start) {}

    bool bytes(std::size_t count, std::uint8_t* out) {
        while (count > 0) {
            if (!settle()) {
                return false;
            }
            const auto& part = parts_[index_];
            const std::size_t take = std::min(count, part.size() - offset_);
            if (out != nullptr) {
                std::memcpy(out, part.data() + offset_, take);
                out += take;
            }
            offset_ += take;
            count -= take;
        }
        return true;
    }
    // All the bytes of the record and its continuations.
    std::size_t size() const {
        std::size_t total = 0;
        for (const auto& part : parts_) {
            total += part.size();
        }
        return total;
    }
    bool skip(std::size_t count) { return bytes(count, nullptr); }
    bool u8(std::uint8_t& v) { return bytes(1, &v); }
    bool u16(std::uint16_t& v) {
        std::array<std::uint8_t, 2> b{};
        if (!bytes(2, b.data())) {
            return false;
        }
        v = u16_at(b.data());
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::array<std::uint8_t, 4> b{};
        if (!bytes(4, b.data())) {
            return false;
        }
        v = u32_at(b.data());
        return true;
    }

    bool chars(std::size_t count, bool wide, std::u16string& out) {
        out.clear();
        if (count == 0) {
            return true;
        }
        if (index_ >= parts_.size()) {
            return false;
        }
        out.reserve(count);
        bool first = true;
        while (count > 0) {
            if (!first || offset_ >= parts_[index_].size()) {
                // The characters go on in the next part, behind a fresh option byte.
                if (index_ + 1 >= parts_.size()) {
                    return false;
                }
                ++index_;
                offset_ = 0;
                std::uint8_t option = 0;
                if (!u8(option)) {
                    return false;
                }
                wide = (option & 1U) != 0;
            }
            first = false;
            const auto& part = parts_[index_];
            const std::size_t avail = (part.size() - offset_) / (wide ? 2 : 1);
            const std::size_t take = std::min(count, avail);
            const std::uint8_t* p = part.data() + offset_;
            for (std::size_t i = 0; i < take; ++i) {
                out.push_back(wide ? static_cast<char16_t>(u16_at(p + 2 * i))
                                   : static_cast<char16_t>(p[i]));
            }
            offset_ += take * (wide ? 2 : 1);
            count -= take;
            if (count > 0 && offset_ < part.size()) {
                return false;  // half a UTF-16 unit left at the boundary
            }
        }
        return true;
    }

  private:
    // Moves past exhausted parts; false when nothing is left.
    bool settle() {
        while (index_ < parts_.size() && offset_ >= parts_[index_].size()) {
            ++index_;
            offset_ = 0;
        }
        return index_ < parts_.size();
    }

    std::vector<std::span<const std::uint8_t>> parts_;
    std::size_t index_ = 0;
    std::size_t offset_;
};

// A BIFF8 unicode string: 16-bit count, option byte, optional run and extension sizes,
// the characters, then the runs and the extension, which are skipped.
bool read_unicode_string(PartReader& in, std::u16string& out) {
    std::uint16_t count = 0;
    std::uint8_t option = 0;
    if (!in.u16(count) || !in.u8(option)) {
        return false;
    }
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if ((option & 0x08U) != 0 && !in.u16(runs)) {
        return false;
    }
    if ((option & 0x04U) != 0 && !in.u32(ext)) {
        return false;
    }
    if (!in.chars(count, (option & 1U) != 0, out)) {
        return false;
    }
    // Trailing formatting runs and phonetic data may be cut by a broken file; the
    // characters are already whole, so a short tail does not lose the string.
    in.skip(static_cast<std::size_t>(runs) * 4);
    in.skip(ext);
    return true;
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// BIFF5 text is in the workbook's code page.
class NarrowDecoder {
  public:
    void set_code_page(std::uint16_t cp) {
        code_page_ = cp;
        converter_.reset();
    }

    std::string to_cp936(std::string_view bytes) {
        if (code_page_ == 936) {
            return std::string(bytes);
        }
        if (code_page_ == 65001) {
            return utf8_to_cp936(bytes);
        }
        if (code_page_ == 1200) {
            std::u16string wide;
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                wide.push_back(static_cast<char16_t>(
                    u16_at(reinterpret_cast<const std::uint8_t*>(bytes.data()) + i)));
            }
            return utf16_to_cp936(wide);
        }
        UConverter* conv = converter();
        if (conv == nullptr) {
            std::u16string latin(bytes.begin(), bytes.end());
            return utf16_to_cp936(latin);
        }
        std::u16string wide(bytes.size() * 2 + 2, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        if (U_FAILURE(status) || n < 0) {
            return {};
        }
        wide.resize(static_cast<std::size_t>(n));
        return utf16_to_cp936(wide);
    }

  private:
    UConverter* converter() {
        if (!converter_) {
            std::vector<std::string> names;
            switch (code_page_) {
                case 367:
                    names = {"US-ASCII"};
                    break;
                case 10000:
                case 32768:
                    names = {"macintosh"};
                    break;
                case 32769:
                    names = {"windows-1252"};
                    break;
                default:
                    names = {"windows-" + std::to_string(code_page_),
                             "ibm-" + std::to_string(code_page_), "cp" + std::to_string(code_page_),
                             "windows-1252"};
            }
            for (const auto& name : names) {
                UErrorCode status = U_ZERO_ERROR;
                UConverter* c = ucnv_open(name.c_str(), &status);
                if (U_SUCCESS(status) && c != nullptr) {
                    converter_.reset(c);
                    break;
                }
                if (c != nullptr) {
                    ucnv_close(c);
                }
            }
        }
        return converter_.get();
    }

    std::uint16_t code_page_ = 1252;
    std::unique_ptr<UConverter, ConverterClose> converter_;
};

}  // namespace

bool is_date_format(std::u16string_view format) {
    return number_format_style(format) == NumberStyle::date;
}

class WorkbookParser {
  public:
    WorkbookParser(const std::uint8_t* data, std::size_t size, int columns, Refusal* why)
        : stream_(data, size), sheet_(columns), why_(why) {
        sheet_.set_limits(ImportLimits::for_file(size));
    }

    std::optional<CellGrid> run() {
        std::optional<std::size_t> sheet_offset = read_globals();
        if (!sheet_offset) {
            refuse(why_, Refusal::Kind::damaged, "the workbook stream lists no worksheet");
            return std::nullopt;
        }
        Record bof;
        if (!stream_.seek(*sheet_offset) || !stream_.next(bof) || bof.id != kBof ||
            bof.body.size() < 4 || u16_at(bof.body.data() + 2) != kBofWorksheet) {
            refuse(why_, Refusal::Kind::damaged,
                   "the first worksheet is not where the sheet list says");
            return std::nullopt;
        }
        read_sheet();
        if (sheet_.limit_passed() != nullptr) {
            refuse(why_, Refusal::Kind::limit, sheet_.limit_message());
            return std::nullopt;
        }
        return std::move(sheet_);
    }

  private:
    std::optional<std::size_t> read_globals() {
        Record rec;
        if (!stream_.next(rec) || rec.id != kBof || rec.body.size() < 4) {
            refuse(why_, Refusal::Kind::damaged, "the workbook stream does not begin a workbook");
            return std::nullopt;
        }
        const std::uint16_t version = u16_at(rec.body.data());
        if (u16_at(rec.body.data() + 2) != kBofGlobals ||
            (version != kBiff8 && version != kBiff5)) {
            refuse(why_, Refusal::Kind::not_workbook,
                   "an Excel format older than Excel 5.0/95 (BIFF2-4)");
            return std::nullopt;
        }
        biff8_ = version == kBiff8;
        std::optional<std::size_t> first_worksheet;
        int depth = 1;
        while (depth > 0 && stream_.next(rec)) {
            const auto* p = rec.body.data();
            const std::size_t n = rec.body.size();
            switch (rec.id) {
                case kBof:
                    ++depth;
                    break;
                case kEof:
                    --depth;
                    break;
                case kFilePass:
                    // The records are not readable without the password.
                    refuse(why_, Refusal::Kind::encrypted, "the workbook is encrypted");
                    return std::nullopt;
                case kCodePage:
                    if (n >= 2) {
                        narrow_.set_code_page(u16_at(p));
                    }
                    break;
                case kDateMode:
                    if (n >= 2) {
                        sheet_.set_date_1904(u16_at(p) == 1);
                    }
                    break;
                case kFormat:
                    read_format(rec);
                    break;
                case kXf:
                    if (n >= 4) {
                        xf_formats_.push_back(u16_at(p + 2));
                    }
                    break;
                case kBoundSheet:
                    // The first sheet of worksheet type in workbook order, hidden or not.
                    if (n >= 6 && !first_worksheet && (p[5] == 0)) {
                        first_worksheet = u32_at(p);
                    }
                    break;
                case kSst:
                    if (biff8_) {
                        read_sst(rec);
                    }
                    break;
                default:
                    break;
            }
        }
        return first_worksheet;
    }

    void read_format(const Record& rec) {
        const auto* p = rec.body.data();
        const std::size_t n = rec.body.size();
        if (n < 3) {
            return;
        }
        const std::uint16_t index = u16_at(p);
        std::u16string text;
        if (biff8_) {
            PartReader in({rec.body}, 2);
            std::uint16_t count = 0;
            std::uint8_t option = 0;
            if (!in.u16(count) || !in.u8(option) || !in.chars(count, (option & 1U) != 0, text)) {
                return;
            }
        } else {
            const std::size_t count = std::min<std::size_t>(p[2], n - 3);
            text.assign(p + 3, p + 3 + count);
        }
        format_style_[index] = number_format_style(text);
    }

    void read_sst(const Record& rec) {
        PartReader in(stream_.with_continues(rec));
        std::uint32_t total = 0;
        std::uint32_t unique = 0;
        if (!in.u32(total) || !in.u32(unique)) {
            return;
        }
        // Each string takes at least three bytes, so a huge count cannot make us reserve.
        shared_.reserve(std::min<std::size_t>(unique, in.size() / 3 + 1));
        // Most texts take as many bytes in code page 936 as in the file.
        std::string& store = sheet_.text_store();
        sheet_.reserve_text(store.size() + in.size());
        // Some writers declare fewer strings than they store; the spreadsheet program
        // reads them all, so the count is only a hint and the record's end is the limit.
        std::u16string text;
        while (read_unicode_string(in, text)) {
            const std::size_t start = store.size();
            append_utf16_as_cp936(store, text);
            if (!sheet_.store_within_limits()) {
                return;
            }
            shared_.push_back(sheet_.text_since(start));
        }
    }

    NumberStyle xf_style(std::uint16_t xf) const {
        if (xf >= xf_formats_.size()) {
            return NumberStyle::general;
        }
        const std::uint16_t format = xf_formats_[xf];
        if (const auto it = format_style_.find(format); it != format_style_.end()) {
            return it->second;
        }
        return builtin_format_style(format);
    }

    // Whether the column is one we keep; the others cost nothing.
    bool kept(std::uint16_t column) const { return column < sheet_.columns(); }

    void put_number(std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value) {
        if (kept(column)) {
            sheet_.set_number(row, column, value, xf_style(xf));
        }
    }

    void put_wide(std::uint16_t row, std::uint16_t column, std::u16string_view text) {
        if (kept(column)) {
            const std::size_t start = sheet_.text_store().size();
            append_utf16_as_cp936(sheet_.text_store(), text);
            sheet_.set_text(row, column, sheet_.text_since(start));
        }
    }

    void put_narrow(std::uint16_t row, std::uint16_t column, std::string_view bytes) {
        if (kept(column)) {
            sheet_.set_text(row, column, narrow_.to_cp936(bytes));
        }
    }

    void put_empty(std::uint16_t row, std::uint16_t column) {
        if (kept(column)) {
            sheet_.set_empty(row, column);
        }
    }

    // A BOOLERR cell or a formula's typed result: a boolean, or an error by its code.
    void put_bool_or_error(std::uint16_t row, std::uint16_t column, bool error,
                           std::uint8_t value) {
        if (!kept(column)) {
            return;
        }
        if (error) {
            sheet_.set_text(row, column, error_code_text(value), CellKind::error);
        } else {
            sheet_.set_boolean(row, column, value != 0);
        }
    }

    // The text of a LABEL, RSTRING or STRING record starting at `offset` of its body.
    void put_inline_text(std::uint16_t row, std::uint16_t column,
                         std::vector<std::span<const std::uint8_t>> parts, std::size_t offset) {
        if (biff8_) {
            PartReader in(std::move(parts), offset);
            std::u16string text;
            if (read_unicode_string(in, text)) {
                put_wide(row, column, text);
            } else {
                put_empty(row, column);
            }
            return;
        }
        const auto body = parts.front();
        if (body.size() < offset + 2) {
            put_empty(row, column);
            return;
        }
        const std::size_t count =
            std::min<std::size_t>(u16_at(body.data() + offset), body.size() - offset - 2);
        put_narrow(
            row, column,
            std::string_view(reinterpret_cast<const char*>(body.data() + offset + 2), count));
    }

    void read_sheet() {
        Record rec;
        int depth = 1;
        // A formula with a text result is followed by a STRING record holding the text.
        std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_string;
        while (depth > 0 && sheet_.limit_passed() == nullptr && stream_.next(rec)) {
            if (rec.id == kBof) {
                ++depth;  // an embedded chart's substream
                continue;
            }
            if (rec.id == kEof) {
                --depth;
                continue;
            }
            if (depth != 1) {
                continue;
            }
            const auto* p = rec.body.data();
            const std::size_t n = rec.body.size();
            // Only the shared, array and table formula parts may stand between a formula
            // and the STRING record with its text.
            if (rec.id != kString && rec.id != kContinue && rec.id != 0x04BC && rec.id != 0x0221 &&
                rec.id != 0x0236) {
                if (rec.id != kFormula && rec.id != kFormulaOld) {
                    pending_string.reset();
                }
                if (n < 6) {
                    continue;  // too short for a cell record
                }
            }
            const std::uint16_t row = n >= 6 ? u16_at(p) : 0;
            const std::uint16_t column = n >= 6 ? u16_at(p + 2) : 0;
            const std::uint16_t xf = n >= 6 ? u16_at(p + 4) : 0;
            switch (rec.id) {
                case kLabelSst:
                    if (n >= 10 && biff8_ && kept(column)) {
                        // An index past the table is a text cell with nothing in it.
                        const std::uint32_t index = u32_at(p + 6);
                        sheet_.set_text(
                            row, column,
                            index < shared_.size() ? shared_[index] : CellGrid::TextRef{});
                    }
                    break;
                case kLabel:
                case kRString:
                    put_inline_text(row, column, stream_.with_continues(rec), 6);
                    break;
                case kNumber:
                    if (n >= 14) {
                        put_number(row, column, xf, f64_at(p + 6));
                    }
                    break;
                case kRk:
                    if (n >= 10) {
                        put_number(row, column, xf, rk_value(u32_at(p + 6)));
                    }
                    break;
                case kMulRk: {
                    // First column, then six bytes (format, RK value) per cell, last column.
                    const std::size_t cells = (n - 6) / 6;
                    for (std::size_t i = 0; i < cells && column + i <= 0xFFFF; ++i) {
                        const auto* q = p + 4 + 6 * i;
                        put_number(row, static_cast<std::uint16_t>(column + i), u16_at(q),
                                   rk_value(u32_at(q + 2)));
                    }
                    break;
                }
                case kDimensions: {
                    // The used rows size the grid once; a BIFF sheet has at most 65,536.
                    const std::uint32_t last =
                        biff8_ ? (n >= 14 ? u32_at(p + 4) : 0) : (n >= 10 ? u16_at(p + 2) : 0);
                    sheet_.reserve_rows(static_cast<int>(std::min<std::uint32_t>(last, 65536)));
                    break;
                }
                case kBlank:
                    put_empty(row, column);
                    break;
                case kMulBlank: {
                    const std::size_t cells = (n - 6) / 2;
                    for (std::size_t i = 0; i < cells && column + i <= 0xFFFF; ++i) {
                        put_empty(row, static_cast<std::uint16_t>(column + i));
                    }
                    break;
                }
                case kBoolErr:
                    if (n >= 8) {
                        put_bool_or_error(row, column, p[7] != 0, p[6]);
                    }
                    break;
                case kFormula:
                case kFormulaOld:
                    pending_string.reset();
                    if (n >= 14) {
                        read_formula(row, column, xf, p + 6, pending_string);
                    }
                    break;
                case kString:
                    if (pending_string) {
                        const auto [r, c] = *pending_string;
                        pending_string.reset();
                        if (biff8_) {
                            put_inline_text(r, c, stream_.with_continues(rec), 0);
                        } else {
                            put_inline_text(r, c, {rec.body}, 0);
                        }
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void read_formula(std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                      const std::uint8_t* result,
                      std::optional<std::pair<std::uint16_t, std::uint16_t>>& pending_string) {
        // A cached result of 0xFFFF in its top bytes is not a number but a typed value.
        if (result[6] != 0xFF || result[7] != 0xFF) {
            put_number(row, column, xf, f64_at(result));
            return;
        }
        switch (result[0]) {
            case 0:  // text, in the STRING record that follows; empty until it comes
                put_empty(row, column);
                if (kept(column)) {
                    pending_string.emplace(row, column);
                }
                break;
            case 1:
            case 2:
                put_bool_or_error(row, column, result[0] == 2, result[2]);
                break;
            case 3:
                put_wide(row, column, std::u16string_view());
                break;
            default:
                put_empty(row, column);
                break;
        }
    }

    RecordStream stream_;
    CellGrid sheet_;
    std::vector<CellGrid::TextRef> shared_;  // the shared-string table (BIFF8)
    bool biff8_ = true;
    NarrowDecoder narrow_;
    std::vector<std::uint16_t> xf_formats_;
    std::unordered_map<std::uint16_t, NumberStyle> format_style_;
    Refusal* why_;
};

std::optional<CellGrid> parse_workbook_stream(const std::uint8_t* data, std::size_t size,
                                              int columns, Refusal* why) {
    if (data == nullptr) {
        refuse(why, Refusal::Kind::unreadable, "no data");
        return std::nullopt;
    }
    return WorkbookParser(data, size, columns, why).run();
}

namespace {

using InputPtr = GsfInputPtr;
using InfilePtr = GsfInfilePtr;

std::optional<CellGrid> read_container(GsfInput* source, int columns, Refusal* why) {
    if (source == nullptr) {
        refuse(why, Refusal::Kind::unreadable, "the file cannot be opened");
        return std::nullopt;
    }
    GError* error = nullptr;
    InfilePtr container(gsf_infile_msole_new(source, &error));
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) {
        g_error_free(error);
    }
    if (!container) {
        refuse(why, Refusal::Kind::damaged,
               "compound file container" + (message.empty() ? "" : " (" + message + ")"));
        return std::nullopt;
    }
    // BIFF8 keeps its records in "Workbook", BIFF5/7 in "Book"; writers differ in case.
    InputPtr stream;
    for (const char* wanted : {"Workbook", "Book"}) {
        const int count = gsf_infile_num_children(container.get());
        for (int i = 0; i < count && !stream; ++i) {
            const char* name = gsf_infile_name_by_index(container.get(), i);
            if (name != nullptr && g_ascii_strcasecmp(name, wanted) == 0) {
                stream.reset(gsf_infile_child_by_index(container.get(), i));
            }
        }
        if (stream) {
            break;
        }
    }
    if (!stream) {
        // An encrypted .xlsx travels in a compound file as an "EncryptedPackage" stream.
        InputPtr encrypted(gsf_infile_child_by_name(container.get(), "EncryptedPackage"));
        if (encrypted) {
            refuse(why, Refusal::Kind::encrypted, "an encrypted workbook package");
        } else {
            refuse(why, Refusal::Kind::not_workbook, "a compound file without a workbook stream");
        }
        return std::nullopt;
    }
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size <= 0 || static_cast<std::uint64_t>(size) > (std::uint64_t{1} << 31)) {
        refuse(why, Refusal::Kind::damaged, "the workbook stream is empty or past 2 GiB");
        return std::nullopt;
    }
    // Without a buffer libgsf hands out the stream where it lies when its blocks follow
    // each other, as most writers lay them out, and copies it only when they do not.
    const guint8* bytes = gsf_input_read(stream.get(), static_cast<std::size_t>(size), nullptr);
    if (bytes == nullptr) {
        refuse(why, Refusal::Kind::damaged, "the workbook stream cannot be read");
        return std::nullopt;
    }
    return parse_workbook_stream(bytes, static_cast<std::size_t>(size), columns, why);
}

}  // namespace

std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             int columns, Refusal* why) {
    if (data == nullptr || size == 0) {
        refuse(why, Refusal::Kind::not_workbook, "an empty file");
        return std::nullopt;
    }
    init_gsf();
    InputPtr source(gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE));
    return read_container(source.get(), columns, why);
}

std::optional<CellGrid> read_workbook_file(const std::string& path, int columns, Refusal* why) {
    // Opening a pipe or device by that name would block the window; only files are read.
    std::error_code error_code;
    if (!std::filesystem::is_regular_file(path, error_code)) {
        refuse(why, Refusal::Kind::not_workbook, "not a regular file");
        return std::nullopt;
    }
    // The file is read into one buffer that asks for huge pages: a fresh process then
    // faults in a few 2 MB pages rather than thousands of small ones, and libgsf hands
    // out the workbook stream inside it. A mapping would save the copy but could end the
    // program if the file were cut short while it is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        refuse(why, Refusal::Kind::unreadable, std::strerror(errno));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        refuse(why, Refusal::Kind::not_workbook, "an empty file or not a regular file");
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > kMostBufferedFile) {
        ::close(fd);
        init_gsf();
        GError* error = nullptr;
        InputPtr source(gsf_input_stdio_new(path.c_str(), &error));
        if (error != nullptr) {
            g_error_free(error);
        }
        return read_container(source.get(), columns, why);
    }
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    advise_huge_pages(bytes.get(), size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.get() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            refuse(why, Refusal::Kind::unreadable, std::strerror(error));
            return std::nullopt;
        }
        if (n == 0) {
            break;  // cut short meanwhile: what was read is the file
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return read_workbook_memory(bytes.get(), done, columns, why);
}

}  // namespace pushdesk::xls
