/*
 * Keeps sheet cells as fixed-size slots in one row-major array, and keeps every text in one byte
 * store; a slot holds either a text's offset and length in the store or a number's bits. Writers
 * grow the array to cover the row they write, and readers take anything outside it as empty. Text
 * limits are counted as texts are kept and cells are placed. The first limit passed is remembered
 * by name, and after that no further text is placed in a cell. Also sorts number format codes and
 * built-in format ids into general, date or currency, and names BIFF error codes.
 */
#include "posts/cell.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "posts/cell_text.h"
#include "posts/huge_pages.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

// Strips quoted texts, escaped characters and fill/skip markers; bracketed parts (colours,
// conditions, locales) are handed to `bracket` and left out.
template <typename Bracket>
std::u16string plain_format(std::u16string_view format, Bracket&& bracket) {
    std::u16string reduced;
    int state = 0;
    for (const char16_t c : format) {
        if (state == 0) {
            if (c == u'"') {
                state = 1;
            } else if (c == u'\\' || c == u'_' || c == u'*') {
                state = 2;
            } else {
                reduced.push_back(c);
            }
        } else if (state == 1) {
            if (c == u'"') {
                state = 0;
            }
        } else {
            state = 0;
        }
    }
    // The second pass drops each [...] part and hands its contents to `bracket`; a '[' with no
    // later ']' stays as text. For example, [Red]0.0 calls bracket("Red") and leaves 0.0.
    std::u16string plain;
    for (std::size_t i = 0; i < reduced.size(); ++i) {
        const char16_t c = reduced[i];
        const std::size_t close = c == u'[' ? reduced.find(u']', i + 1) : std::u16string::npos;
        if (close != std::u16string::npos) {
            bracket(std::u16string_view(reduced).substr(i + 1, close - i - 1));
            i = close;
        } else {
            plain.push_back(c);
        }
    }
    return plain;
}

bool is_currency_symbol(char16_t c) {
    return c == u'$' || c == u'¥' || c == u'￥' || c == u'€' || c == u'£';
}

// The CJK date parts that have no letter among y, m, d, h and s: the weekday (aaa short,
// aaaa full, in any case) counts by its letters as ddd does, and the morning/afternoon
// marker 上午/下午 as one part. A lone "a", as in General or A/P, is no weekday.
int cjk_date_parts(std::u16string_view plain) {
    int parts = 0;
    std::size_t run = 0;
    // The loop runs one step past the end, so a run of a's that ends the code is still counted.
    // For example, yyyy aaaa gives 4 parts, while the single 'a' of General gives none.
    for (std::size_t i = 0; i <= plain.size(); ++i) {
        if (i < plain.size() && (plain[i] == u'a' || plain[i] == u'A')) {
            ++run;
            continue;
        }
        if (run >= 3) {
            parts += static_cast<int>(run);
        }
        run = 0;
    }
    // Each occurrence of the marker that does not overlap another adds one part.
    constexpr std::u16string_view kMarker = u"上午/下午";
    for (std::size_t at = plain.find(kMarker); at != std::u16string_view::npos;
         at = plain.find(kMarker, at + kMarker.size())) {
        ++parts;
    }
    return parts;
}

}  // namespace

NumberStyle number_format_style(std::u16string_view code) {
    // A currency sign outside brackets, quoted or escaped too (the accounting formats write
    // "$"), or a bracket naming one: [$€-407] or [$EUR], where [$-804] names only a locale.
    bool currency = false;
    // A currency sign counts even inside quotes, but brackets are looked into only outside them.
    // [$€-407] and [$EUR] mark currency, because the character after '$' is not '-'; [$-804] and
    // [$] do not.
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char16_t c = code[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && c == u'[' && code.find(u']', i + 1) != std::u16string_view::npos) {
            const std::size_t close = code.find(u']', i + 1);
            const auto inside = code.substr(i + 1, close - i - 1);
            if (inside.size() >= 2 && inside[0] == u'$' && inside[1] != u'-') {
                currency = true;
            }
            i = close;
        } else if (is_currency_symbol(c)) {
            currency = true;
        }
    }
    // The bracket contents are discarded here, because the currency pass has already read them.
    // The separators $ - + / ( ) : and space are then dropped, so that only letters and digit
    // placeholders are left to count.
    const std::u16string plain = plain_format(code, [](std::u16string_view) {});
    std::u16string tokens;
    for (const char16_t c : plain) {
        if (std::u16string_view(u"$-+/(): ").find(c) == std::u16string_view::npos) {
            tokens.push_back(c);
        }
    }
    if (tokens == u"0.00E+00" || tokens == u"##0.0E+0" || tokens == u"General" ||
        tokens == u"GENERAL" || tokens == u"general" || tokens == u"@") {
        return currency ? NumberStyle::currency : NumberStyle::general;
    }
    // The code is a date when its date letters outnumber its digit placeholders; a tie is not a
    // date. For example, [h]:mm:ss loses [h] as a bracket and leaves mmss, which is 4 date tokens
    // against 0 digits, so it is a date. 0.00 gives 3 digits and no date letters, so it is general
    // or currency.
    int date_tokens = cjk_date_parts(plain);
    int digit_tokens = 0;
    for (const char16_t c : tokens) {
        if (std::u16string_view(u"ymdhsYMDHS").find(c) != std::u16string_view::npos) {
            ++date_tokens;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            ++digit_tokens;
        }
    }
    if (date_tokens > digit_tokens) {
        return NumberStyle::date;
    }
    return currency ? NumberStyle::currency : NumberStyle::general;
}

NumberStyle builtin_format_style(int id) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
        (id >= 50 && id <= 58) || (id >= 71 && id <= 81)) {
        return NumberStyle::date;
    }
    // The currency formats, and the accounting ones that carry the symbol.
    if ((id >= 5 && id <= 8) || id == 42 || id == 44 || (id >= 63 && id <= 66)) {
        return NumberStyle::currency;
    }
    // Any id outside these ranges, including a negative one, counts as general.
    return NumberStyle::general;
}

std::string error_code_text(int code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        case 0x2B:
            return "#GETTING_DATA";
        default:
            return "#N/A";  // no other code exists; a broken file still shows an error
    }
}

// Texts and errors both use size and value as a place in the store. Numbers and booleans keep the
// double's bit pattern in value, and kind says which reading applies.
struct CellGrid::Slot {
    CellKind kind = CellKind::empty;
    NumberStyle style = NumberStyle::general;
    std::uint32_t size = 0;   // texts: length in the store
    std::uint64_t value = 0;  // texts: offset in the store; numbers: the double's bits
};

// Held through a unique_ptr, so a moved-from grid has none; slot() and the copy constructor make a
// fresh one.
struct CellGrid::Slots {
    std::vector<Slot, HugePageAllocator<Slot>> slots;
};

// At least one column, so row_limit() and the slot arithmetic never divide or multiply by zero.
CellGrid::CellGrid(int columns)
    : columns_(columns < 1 ? 1 : columns), cells_(std::make_unique<Slots>()) {}
CellGrid::~CellGrid() = default;
CellGrid::CellGrid(CellGrid&& other) noexcept = default;
CellGrid& CellGrid::operator=(CellGrid&& other) noexcept = default;

// Copies the slots in full. A moved-from source yields an empty Slots, so the copy always has a
// cell array.
CellGrid::CellGrid(const CellGrid& other)
    : columns_(other.columns_),
      date_1904_(other.date_1904_),
      limits_(other.limits_),
      store_passed_(other.store_passed_),
      cells_passed_(other.cells_passed_),
      cell_text_(other.cell_text_),
      cells_(std::make_unique<Slots>(other.cells_ ? *other.cells_ : Slots{})),
      texts_(other.texts_) {}

// Builds the whole copy first and then moves it in, so a copy that fails to allocate leaves *this
// as it was.
CellGrid& CellGrid::operator=(const CellGrid& other) {
    if (this != &other) {
        CellGrid copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// slot() grows the array only by whole rows, so its size is a multiple of columns_. A row written
// only with set_empty still counts toward the limit.
int CellGrid::row_limit() const {
    return cells_ ? static_cast<int>(cells_->slots.size() / static_cast<std::size_t>(columns_)) : 0;
}

// Never grows the array. A row past row_limit() gives nullptr, which the readers below treat as an
// empty cell.
const CellGrid::Slot* CellGrid::find(int row, int column) const {
    if (row < 0 || column < 0 || column >= columns_ || row >= row_limit()) {
        return nullptr;
    }
    return &cells_->slots[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                          static_cast<std::size_t>(column)];
}

// Grows the array to cover the whole of `row`; new slots are value-initialised as empty. For
// example, with 4 columns, writing row 9 needs 40 slots. A row at or past kMaxSheetRows gets
// nullptr, so a damaged file's claimed row allocates nothing.
CellGrid::Slot* CellGrid::slot(int row, int column) {
    if (row < 0 || row >= kMaxSheetRows || column < 0 || column >= columns_) {
        return nullptr;
    }
    if (!cells_) {
        cells_ = std::make_unique<Slots>();  // a grid moved from and written again
    }
    auto& slots = cells_->slots;
    const std::size_t needed =
        (static_cast<std::size_t>(row) + 1) * static_cast<std::size_t>(columns_);
    if (slots.size() < needed) {
        slots.resize(needed);
    }
    return &slots[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                  static_cast<std::size_t>(column)];
}

// A boolean reads back as 1.0 or 0.0 in number. Only numbers and booleans carry a style.
CellValue CellGrid::cell(int row, int column) const {
    CellValue value;
    const Slot* s = find(row, column);
    if (s == nullptr) {
        return value;
    }
    value.kind = s->kind;
    switch (s->kind) {
        case CellKind::empty:
            break;
        case CellKind::text:
        case CellKind::error:
            value.text = text_of(TextRef{s->value, s->size});
            break;
        case CellKind::number:
        case CellKind::boolean:
            value.style = s->style;
            value.number = std::bit_cast<double>(s->value);
            break;
    }
    return value;
}

CellKind CellGrid::kind(int row, int column) const {
    const Slot* s = find(row, column);
    return s != nullptr ? s->kind : CellKind::empty;
}

std::string_view CellGrid::text(int row, int column) const {
    return text_of(text_ref(row, column));
}

CellGrid::TextRef CellGrid::text_ref(int row, int column) const {
    const Slot* s = find(row, column);
    if (s == nullptr || (s->kind != CellKind::text && s->kind != CellKind::error)) {
        return {};
    }
    return TextRef{s->value, s->size};
}

// Any non-zero number becomes true.
void CellGrid::set(int row, int column, const CellValue& value) {
    switch (value.kind) {
        case CellKind::empty:
            set_empty(row, column);
            break;
        case CellKind::text:
        case CellKind::error:
            set_text(row, column, value.text, value.kind);
            break;
        case CellKind::number:
            set_number(row, column, value.number, value.style);
            break;
        case CellKind::boolean:
            set_boolean(row, column, value.number != 0);
            break;
    }
}

// The text is appended to the store first. When the store refuses it, the slot is left as it was,
// and the text is not counted.
void CellGrid::set_text(int row, int column, std::string_view text, CellKind kind) {
    if (Slot* s = slot(row, column)) {
        const TextRef ref = keep_text(text);
        if (ref.size != text.size()) {
            return;  // past the store's limit
        }
        // Counted before placing, so the cell that passes the limit is already kept out. From then
        // on no text cell is placed, although its bytes stay in the store.
        count_cell_text(s, ref.size);
        if (cells_passed_ == nullptr) {
            *s = Slot{kind, NumberStyle::general, ref.size, ref.offset};
        }
    }
}

// Does not append, so a shared string placed in many cells is stored once but counted once per
// cell.
void CellGrid::set_text(int row, int column, TextRef text, CellKind kind) {
    if (Slot* s = slot(row, column)) {
        count_cell_text(s, text.size);
        if (cells_passed_ == nullptr) {
            *s = Slot{kind, NumberStyle::general, text.size, text.offset};
        }
    }
}

// Overwriting a text cell takes off the old size first, clamped at zero. For example, a 10-byte
// cell rewritten with 4 bytes moves cell_text_ down by 10 and up by 4.
void CellGrid::count_cell_text(const Slot* old, std::uint64_t size) {
    if (old->kind == CellKind::text || old->kind == CellKind::error) {
        cell_text_ -= std::min<std::uint64_t>(cell_text_, old->size);
    }
    cell_text_ += size;
    if (cell_text_ > limits_.cell_text && cells_passed_ == nullptr) {
        cells_passed_ = "cell text (a text shared by many cells counts in each)";
    }
}

// The store limit is told apart by pointer identity with store_passed_, and the one-cell limit by
// its name's prefix. For example, with stored_text at 268435456 the message is "text kept: more
// than 268435456 bytes".
std::string CellGrid::limit_message() const {
    const char* name = limit_passed();
    if (name == nullptr) {
        return {};
    }
    const std::uint64_t size = name == store_passed_ ? limits_.stored_text
                               : std::string_view(name).starts_with("text of one")
                                   ? limits_.one_cell
                                   : limits_.cell_text;
    return std::string(name) + ": more than " + std::to_string(size) + " bytes";
}

bool CellGrid::store_within_limits() {
    if (texts_.size() > limits_.stored_text && store_passed_ == nullptr) {
        store_passed_ = "text kept";
    }
    return store_passed_ == nullptr;
}

// Answers for this size alone, even after another limit was passed; only the first name passed is
// remembered.
bool CellGrid::cell_within_limits(std::uint64_t size) {
    if (size > limits_.one_cell && cells_passed_ == nullptr) {
        cells_passed_ = "text of one cell";
    }
    return size <= limits_.one_cell;
}

// Numbers and booleans are placed whatever limit has been passed.
void CellGrid::set_number(int row, int column, double value, NumberStyle style) {
    if (Slot* s = slot(row, column)) {
        *s = Slot{CellKind::number, style, 0, std::bit_cast<std::uint64_t>(value)};
    }
}

void CellGrid::set_boolean(int row, int column, bool value) {
    if (Slot* s = slot(row, column)) {
        *s = Slot{CellKind::boolean, NumberStyle::general, 0,
                  std::bit_cast<std::uint64_t>(value ? 1.0 : 0.0)};
    }
}

void CellGrid::set_empty(int row, int column) {
    if (Slot* s = slot(row, column)) {
        *s = Slot{};
    }
}

// The start is clamped to the store's end, and the length is capped at UINT32_MAX to fit
// Slot::size. For example, with a 100-byte store and start 60, the result is {60, 40}.
CellGrid::TextRef CellGrid::text_since(std::size_t start) const {
    start = std::min(start, texts_.size());
    return TextRef{start, static_cast<std::uint32_t>(
                              std::min<std::size_t>(texts_.size() - start, UINT32_MAX))};
}

// The room left is computed as the limit minus the start, clamped, so it cannot wrap when the
// store already exceeds the limit. A refused text comes back with size 0 at the store's end, and
// set_text detects that by comparing sizes.
CellGrid::TextRef CellGrid::keep_text(std::string_view text) {
    const std::size_t start = texts_.size();
    if (store_passed_ != nullptr ||
        text.size() > limits_.stored_text - std::min<std::uint64_t>(limits_.stored_text, start)) {
        if (store_passed_ == nullptr) {
            store_passed_ = "text kept";
        }
        return TextRef{start, 0};
    }
    texts_.append(text);
    return text_since(start);
}

// An offset past the end gives ""; substr also cuts a length that runs past the end.
std::string_view CellGrid::text_of(TextRef text) const {
    if (text.offset > texts_.size()) {
        return {};
    }
    return std::string_view(texts_).substr(static_cast<std::size_t>(text.offset), text.size);
}

// The advice comes after reserve, because reserve may move the buffer.
void CellGrid::reserve_text(std::size_t bytes) {
    texts_.reserve(bytes);
    advise_huge_pages(texts_.data(), texts_.capacity());
}

// Ignored on a moved-from grid, which has no cell array until slot() makes one.
void CellGrid::reserve_rows(int rows) {
    if (rows > 0 && rows <= kMaxSheetRows && cells_) {
        cells_->slots.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns_));
    }
}

// A negative row counts as 0 and drops every row. Places in the store stay valid, because the
// texts are kept.
void CellGrid::drop_rows_from(int row) {
    const std::size_t keep =
        static_cast<std::size_t>(std::max(row, 0)) * static_cast<std::size_t>(columns_);
    if (cells_ && cells_->slots.size() > keep) {
        cells_->slots.resize(keep);
    }
}

// Any number, boolean or error makes the row non-blank. A row past row_limit() reads as all empty
// and so counts as blank.
bool CellGrid::row_is_blank(int row) const {
    for (int c = 0; c < columns_; ++c) {
        const CellKind k = kind(row, c);
        if (k == CellKind::empty) {
            continue;
        }
        if (k != CellKind::text || !is_all_spaces(text(row, c))) {
            return false;
        }
    }
    return true;
}

}  // namespace pushdesk
