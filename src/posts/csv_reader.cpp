/*
 * Reads CSV bytes, from memory or from a file, into a CellGrid, and hands them over through a
 * Source callback one piece at a time. read_source makes two passes over the source. The first, in
 * sniff_encoding, picks the encoding from a byte order mark or, failing that, runs Utf8Check over
 * every byte to choose between UTF-8 and GB18030. The second pass decodes each piece to UTF-16
 * with Decoder and feeds it to Parser, which splits the fields and writes each one into the grid's
 * text store in code page 936. When a grid limit has been passed, read_source turns the grid into
 * a refusal.
 */
#include "posts/csv_reader.h"

#include <unicode/ucnv.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "text/codepage.h"

namespace pushdesk::csv {

namespace {

// The file is read this much at a time, twice at most: once to tell UTF-8 from GB18030,
// once to read it. Nothing of it is held beyond one piece.
constexpr std::size_t kPiece = 1 << 20;
// A field is converted into the sheet's store whenever this much of it has collected.
constexpr std::size_t kFieldPiece = 64 << 10;

// Calls `take` with the bytes piece by piece (`last` on the final one); false when the
// source fails or `take` stops.
using Source = std::function<bool(const std::function<bool(std::string_view, bool)>& take)>;

// How many bytes at the end of `s` may be the start of a UTF-8 sequence cut off.
std::size_t utf8_tail(std::string_view s) {
    // Looks back at most three bytes, skipping continuation bytes until a lead byte says how long
    // its sequence is. For "…\xE4\xB8", k=1 finds 0xB8, a continuation byte, and k=2 finds 0xE4,
    // which needs 3 bytes; since 3 > 2, two bytes are held back. If an ASCII byte is found first,
    // its need is 1 and nothing is held.
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[s.size() - k]);
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > k ? k : 0;
    }
    return 0;
}

// Checks UTF-8 a character at a time; the state crosses piece boundaries.
class Utf8Check {
  public:
    // The held-back tail waits in carry_ so that a sequence split across pieces is checked whole
    // on the next call; on the last piece nothing is held, so a truncated sequence fails.
    bool feed(std::string_view piece, bool last) {
        carry_.append(piece);
        const std::size_t keep = last ? 0 : utf8_tail(carry_);
        if (!valid(std::string_view(carry_).substr(0, carry_.size() - keep))) {
            return false;
        }
        carry_.erase(0, carry_.size() - keep);
        return true;
    }

  private:
    static bool valid(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            std::size_t n = 0;
            std::uint32_t cp = 0;
            if (c < 0x80) {
                ++i;
                continue;
            }
            // Starting the two-byte range at 0xC2 shuts out the overlong C0 and C1 forms, so only
            // the three- and four-byte forms need the value check below; 0xF5 and above are
            // refused here.
            if (c >= 0xC2 && c <= 0xDF) {
                n = 1;
                cp = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                n = 2;
                cp = c & 0x0F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                n = 3;
                cp = c & 0x07;
            } else {
                return false;
            }
            for (std::size_t k = 1; k <= n; ++k) {
                // A sequence that runs past the end of the text fails; feed has already held back
                // a tail that may be cut off, so this only happens on a real truncation.
                if (i + k >= s.size()) {
                    return false;
                }
                const auto d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) {
                    return false;
                }
                cp = (cp << 6) | (d & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
                return false;
            }
            i += n + 1;
        }
        return true;
    }

    std::string carry_;
};

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

enum class Encoding { utf8, utf16le, utf16be, gb18030 };

// Bytes in, UTF-16 out, piece by piece, with the same result as decoding the whole text.
class Decoder {
  public:
    // Only GB18030 needs an ICU converter. If it cannot be opened, converter_ stays empty, every
    // feed returns false and read_source reports the text as undecodable.
    Decoder(Encoding encoding) : encoding_(encoding) {
        if (encoding_ == Encoding::gb18030) {
            UErrorCode status = U_ZERO_ERROR;
            converter_.reset(ucnv_open("gb18030", &status));
            if (U_FAILURE(status)) {
                converter_.reset();
            }
        }
    }

    bool feed(std::string_view piece, bool last, std::u16string& out) {
        // out holds only what this call decodes, so the caller must use it before feeding again.
        out.clear();
        switch (encoding_) {
            case Encoding::utf8: {
                carry_.append(piece);
                const std::size_t keep = last ? 0 : utf8_tail(carry_);
                out = utf8_to_utf16(std::string_view(carry_).substr(0, carry_.size() - keep));
                carry_.erase(0, carry_.size() - keep);
                return true;
            }
            case Encoding::utf16le:
            case Encoding::utf16be: {
                carry_.append(piece);
                const bool big = encoding_ == Encoding::utf16be;
                std::size_t i = 0;
                // Each pair of bytes becomes one unit; in little-endian order "41 00" gives
                // 0x0041. Surrogate pairs pass through as two units.
                for (; i + 1 < carry_.size(); i += 2) {
                    const auto a = static_cast<unsigned char>(carry_[i]);
                    const auto b = static_cast<unsigned char>(carry_[i + 1]);
                    out.push_back(static_cast<char16_t>(big ? (a << 8) | b : (b << 8) | a));
                }
                carry_.erase(0, i);  // an odd byte at the very end is dropped
                return true;
            }
            case Encoding::gb18030: {
                if (!converter_) {
                    return false;
                }
                // The room is the piece size plus a margin: no GB18030 sequence gives more UTF-16
                // units than it has bytes, and the margin covers bytes the converter kept from the
                // previous piece.
                out.resize(piece.size() + 8);
                const char* source = piece.data();
                UChar* target = out.data();
                UErrorCode status = U_ZERO_ERROR;
                ucnv_toUnicode(converter_.get(), &target, target + out.size(), &source,
                               source + piece.size(), nullptr, last ? 1 : 0, &status);
                if (U_FAILURE(status)) {
                    return false;
                }
                out.resize(static_cast<std::size_t>(target - out.data()));
                return true;
            }
        }
        return false;
    }

  private:
    Encoding encoding_;
    std::unique_ptr<UConverter, ConverterClose> converter_;
    std::string carry_;
};

// RFC 4180 fields over UTF-16 given piece by piece. A field's text goes into the grid's
// store as it collects, so a field costs no more than its converted text.
class Parser {
  public:
    // field_start_ is where the current field's text begins in the shared store; everything after
    // it belongs to the field still being read.
    explicit Parser(CellGrid& grid) : grid_(grid) { field_start_ = grid_.text_store().size(); }

    // False once reading is over: the posts ended or a limit was passed.
    bool feed(std::u16string_view text) {
        for (const char16_t c : text) {
            if (!step(c)) {
                return false;
            }
        }
        return true;
    }

    void finish() {
        if (done_) {
            return;
        }
        if (state_ == State::after_cr) {
            return;  // the line already ended
        }
        // "a," ends with after_separator_ set, so an empty second field is put. "a,b\n" ends in
        // field_start with no separator pending, so no extra empty row is added.
        if (state_ != State::field_start || after_separator_) {
            put();
            end_line();
        }
    }

  private:
    enum class State { field_start, quoted, quote_in_quoted, unquoted, after_cr };

    bool step(char16_t c) {
        if (done_) {
            return false;
        }
        switch (state_) {
            // A '\n' straight after '\r' is swallowed, so CRLF counts as a single line end; any
            // other character starts the next field.
            case State::after_cr:
                state_ = State::field_start;
                if (c == u'\n') {
                    return true;
                }
                [[fallthrough]];
            case State::field_start:
                // A quote opens a quoted field only at the start of a field; inside an unquoted
                // field a quote is plain text.
                if (c == u'"') {
                    state_ = State::quoted;
                    after_separator_ = false;
                    return true;
                }
                state_ = State::unquoted;
                [[fallthrough]];
            case State::unquoted:
                after_separator_ = false;
                return delimit(c);
            case State::quoted:
                if (c == u'"') {
                    state_ = State::quote_in_quoted;
                    return true;
                }
                return add(c);
            case State::quote_in_quoted:
                // A doubled quote inside a quoted field stands for one quote character: "a""b"
                // gives a"b.
                if (c == u'"') {
                    state_ = State::quoted;
                    return add(c);
                }
                // What follows a closing quote runs to the separator as plain text.
                state_ = State::unquoted;
                return delimit(c);
        }
        return false;
    }

    // Returning !done_ makes a limit passed while putting the field stop the feed at once.
    bool delimit(char16_t c) {
        if (c == u',') {
            put();
            state_ = State::field_start;
            after_separator_ = true;
            return !done_;
        }
        if (c == u'\r' || c == u'\n') {
            put();
            end_line();
            state_ = c == u'\r' ? State::after_cr : State::field_start;
            return !done_;
        }
        return add(c);
    }

    bool add(char16_t c) {
        field_.push_back(c);
        // Flushing every kFieldPiece units keeps field_ small however long the field grows.
        if (field_.size() >= kFieldPiece) {
            flush_field(false);
        }
        return !done_;
    }

    // Converts what has collected; a high surrogate waits for its partner.
    void flush_field(bool whole) {
        std::size_t n = field_.size();
        // Only a partial flush keeps a trailing high surrogate back; the final flush converts
        // whatever is left.
        if (!whole && n > 0 && field_[n - 1] >= 0xD800 && field_[n - 1] <= 0xDBFF) {
            --n;
        }
        std::string& store = grid_.text_store();
        append_utf16_as_cp936(store, std::u16string_view(field_).substr(0, n));
        field_.erase(0, n);
        // The cell is measured by its converted bytes so far, store.size() - field_start_, and the
        // store as a whole is measured too; passing either limit ends the read.
        if (!grid_.cell_within_limits(store.size() - field_start_) ||
            !grid_.store_within_limits()) {
            done_ = true;
        }
    }

    void put() {
        flush_field(true);
        if (done_) {
            return;
        }
        // A field past the kept columns is still converted, so its size counts against the limits,
        // but its text is then cut from the store.
        if (column_ < grid_.columns()) {
            if (grid_.text_store().size() == field_start_) {
                grid_.set_empty(row_, column_);
            } else {
                grid_.set_text(row_, column_, grid_.text_since(field_start_));
            }
        } else {
            grid_.text_store().resize(field_start_);  // a column past the kept ones
        }
        field_start_ = grid_.text_store().size();
        ++column_;
        if (grid_.limit_passed() != nullptr) {
            done_ = true;
        }
    }

    void end_line() {
        if (done_) {
            return;
        }
        // Any blank line after the first one ends the read.
        if (row_ >= 1 && grid_.row_is_blank(row_)) {
            done_ = true;
            return;
        }
        ++row_;
        column_ = 0;
        if (row_ >= kMaxSheetRows) {
            done_ = true;
        }
    }

    CellGrid& grid_;
    State state_ = State::field_start;
    bool after_separator_ = false;  // a separator was the last thing read
    bool done_ = false;
    int row_ = 0;
    int column_ = 0;
    std::u16string field_;
    std::size_t field_start_ = 0;
};

std::optional<Encoding> sniff_encoding(std::string_view head, const Source& source,
                                       std::size_t& skip) {
    // A byte order mark settles the encoding without a pass over the data. Anything else gets a
    // full UTF-8 check, so UTF-16 without a mark is read as UTF-8 or GB18030.
    skip = 0;
    if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        skip = 3;
        return Encoding::utf8;
    }
    if (head.substr(0, 2) == "\xFF\xFE") {
        skip = 2;
        return Encoding::utf16le;
    }
    if (head.substr(0, 2) == "\xFE\xFF") {
        skip = 2;
        return Encoding::utf16be;
    }
    Utf8Check check;
    bool valid = true;
    // The check stops at the first invalid byte. A source failure counts only while every byte
    // seen so far was valid; the sources below report success when take stops early. An empty
    // source gives one empty last piece, which reads as UTF-8.
    if (!source([&](std::string_view piece, bool last) {
            valid = check.feed(piece, last);
            return valid;
        }) &&
        valid) {
        return std::nullopt;  // the source failed
    }
    return valid ? Encoding::utf8 : Encoding::gb18030;
}

std::optional<CellGrid> read_source(const Source& source, std::string_view head, std::uint64_t size,
                                    int columns, Refusal* why) {
    std::size_t skip = 0;
    const auto encoding = sniff_encoding(head, source, skip);
    if (!encoding) {
        refuse(why, Refusal::Kind::unreadable, "the file could not be read to its end");
        return std::nullopt;
    }
    CellGrid grid(columns);
    // Every encoding this reader takes gives at most twice its bytes in code page 936
    // (an undecodable byte becomes a four-byte U+FFFD): more means a limit was passed.
    ImportLimits limits = ImportLimits::for_file(size);
    // For example, a 1000-byte file may store at most 2004 bytes of text.
    limits.stored_text = std::min<std::uint64_t>(limits.stored_text, 2 * size + 4);
    grid.set_limits(limits);
    Decoder decoder(*encoding);
    Parser parser(grid);
    std::u16string units;
    bool decoded = true;
    source([&](std::string_view piece, bool last) {
        // The mark is stripped across pieces, so it comes off even when a piece is shorter than
        // the mark.
        if (skip > 0) {
            const std::size_t n = std::min(skip, piece.size());
            piece.remove_prefix(n);
            skip -= n;
        }
        if (!decoder.feed(piece, last, units)) {
            decoded = false;
            return false;
        }
        return parser.feed(units);
    });
    // A decode failure leaves a partial grid, which is dropped without finishing the parse.
    if (!decoded) {
        refuse(why, Refusal::Kind::damaged, "the text cannot be decoded");
        return std::nullopt;
    }
    // finish puts a last field left without a line end, which can itself pass a limit, so the
    // limit check comes after it.
    parser.finish();
    if (grid.limit_passed() != nullptr) {
        refuse(why, Refusal::Kind::limit, grid.limit_message());
        return std::nullopt;
    }
    return grid;
}

}  // namespace

std::u16string decode(std::string_view bytes) {
    // The whole text is one last piece, so this source never fails; when the encoding cannot be
    // chosen, GB18030 is used.
    const Source source = [&](const auto& take) { return take(bytes, true); };
    std::size_t skip = 0;
    const auto encoding = sniff_encoding(bytes, source, skip);
    Decoder decoder(encoding.value_or(Encoding::gb18030));
    std::u16string out;
    decoder.feed(bytes.substr(skip), true, out);
    return out;
}

CellGrid read_text(std::u16string_view text, int columns) {
    // No limits are set and no refusal is possible; the grid comes back whatever made the parser
    // stop.
    CellGrid grid(columns);
    Parser parser(grid);
    parser.feed(text);
    parser.finish();
    return grid;
}

std::optional<CellGrid> read_memory(const std::uint8_t* data, std::size_t size, int columns,
                                    Refusal* why) {
    if (data == nullptr) {
        refuse(why, Refusal::Kind::unreadable, "no data");
        return std::nullopt;
    }
    if (size > kMaxFileSize) {
        refuse(why, Refusal::Kind::limit, "a CSV file of more than 256 MiB");
        return std::nullopt;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Source source = [&](const auto& take) {
        // A 2.5 MiB buffer gives pieces of 1 MiB, 1 MiB and 0.5 MiB, the last flagged. The min(at,
        // size) guards keep substr in range, so an empty buffer gives one empty last piece.
        for (std::size_t at = 0;; at += kPiece) {
            const std::size_t n = std::min(kPiece, size - std::min(at, size));
            const bool last = at + n >= size;
            if (!take(bytes.substr(std::min(at, size), n), last) || last) {
                return true;
            }
        }
    };
    // Three bytes are enough for every byte order mark that sniff_encoding tests.
    return read_source(source, bytes.substr(0, 3), size, columns, why);
}

std::optional<CellGrid> read_file(const std::string& path, int columns, Refusal* why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        refuse(why, Refusal::Kind::not_workbook, "not a regular file");
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        refuse(why, Refusal::Kind::unreadable, ec.message());
        return std::nullopt;
    }
    if (size > kMaxFileSize) {
        refuse(why, Refusal::Kind::limit, "a CSV file of more than 256 MiB");
        return std::nullopt;
    }
    std::string head(3, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            refuse(why, Refusal::Kind::unreadable, std::strerror(errno));
            return std::nullopt;
        }
        in.read(head.data(), 3);
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    // The file as it is at each pass; one cut short meanwhile reads as what is there.
    std::vector<char> buffer(kPiece);
    const Source source = [&](const auto& take) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return false;
        }
        std::uint64_t left = size;
        for (;;) {
            const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kPiece));
            in.read(buffer.data(), want);
            const auto got = static_cast<std::size_t>(in.gcount());
            left -= got;
            // A short read ends the pass, so a file that shrinks reads as whatever is left; a file
            // that grows is read only up to the size found at the start.
            const bool last = left == 0 || got < static_cast<std::size_t>(want);
            // Stopping by take still returns true; only a file that cannot be opened counts as a
            // source failure.
            if (!take(std::string_view(buffer.data(), got), last) || last) {
                return true;
            }
        }
    };
    return read_source(source, head, size, columns, why);
}

}  // namespace pushdesk::csv
