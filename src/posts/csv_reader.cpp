#include "posts/csv_reader.h"

#include <unicode/ucnv.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "text/codepage.h"

namespace pushdesk::csv {

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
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

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

std::u16string gb18030_to_utf16(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> conv(ucnv_open("gb18030", &status));
    if (U_FAILURE(status) || !conv) {
        return {};
    }
    std::u16string out(bytes.size() + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || n < 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::u16string utf16_bytes(std::string_view bytes, bool big_endian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
    }
    return out;
}

}  // namespace

std::u16string decode(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return utf8_to_utf16(bytes.substr(3));
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        return utf16_bytes(bytes.substr(2), false);
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        return utf16_bytes(bytes.substr(2), true);
    }
    if (valid_utf8(bytes)) {
        return utf8_to_utf16(bytes);
    }
    return gb18030_to_utf16(bytes);
}

CellGrid read_text(std::u16string_view text, int columns) {
    CellGrid grid(columns);
    int row = 0;
    int column = 0;
    std::u16string field;
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto put = [&] {
        if (column < grid.columns()) {
            if (field.empty()) {
                grid.set_empty(row, column);
            } else {
                const std::size_t start = grid.text_store().size();
                append_utf16_as_cp936(grid.text_store(), field);
                grid.set_text(row, column, grid.text_since(start));
            }
        }
        field.clear();
        ++column;
    };
    while (i < n) {
        // One field: quoted from its first character on, or plain.
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field.push_back(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i++]);
            }
        }
        // Unquoted text, or what follows a closing quote, runs to the separator.
        while (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') {
            field.push_back(text[i++]);
        }
        put();
        if (i < n && text[i] == u',') {
            ++i;
            if (i == n) {
                put();  // a trailing separator leaves an empty last field
            }
            continue;
        }
        // End of the line (CR LF, LF or CR) or of the text.
        if (i < n && text[i] == u'\r') {
            ++i;
        }
        if (i < n && text[i] == u'\n') {
            ++i;
        }
        if (row >= 1 && grid.row_is_blank(row)) {
            return grid;
        }
        ++row;
        column = 0;
        if (row >= kMaxSheetRows) {
            return grid;
        }
    }
    return grid;
}

std::optional<CellGrid> read_memory(const std::uint8_t* data, std::size_t size, int columns,
                                    Refusal* why) {
    if (data == nullptr || size > kMaxFileSize) {
        return std::nullopt;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    return read_text(decode(bytes), columns);
}

std::optional<CellGrid> read_file(const std::string& path, int columns, Refusal* why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        return std::nullopt;
    }
    return read_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), columns);
}

}  // namespace pushdesk::csv
