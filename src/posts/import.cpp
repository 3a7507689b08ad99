#include "posts/import.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>

#include "posts/cell_text.h"
#include "posts/csv_reader.h"
#include "posts/ods_reader.h"
#include "posts/xls_reader.h"
#include "posts/xlsx_reader.h"
#include "text/text_rules.h"

namespace pushdesk {

const std::vector<std::string>& post_column_titles() {
    static const std::vector<std::string> titles{cp936("微博内容1"), cp936("微博内容2"),
                                                 cp936("图片地址"), cp936("发布状态")};
    return titles;
}

const std::string& send_time_title() {
    static const std::string title = cp936("发送时间");
    return title;
}

bool has_send_time_column(const CellGrid& sheet) {
    return sheet.columns() > 4 && trim_spaces(sheet.text(0, 4)) == send_time_title();
}

int send_time_column(const PostList& list) {
    const auto& columns = list.columns();
    return columns.size() > 4 && columns[4].title == send_time_title() ? 4 : -1;
}

namespace {

// Set while an import runs; the window is single-threaded, so a plain flag is enough.
bool g_import_running = false;

struct RunningMark {
    RunningMark() { g_import_running = true; }
    ~RunningMark() { g_import_running = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

// The number of posts: sheet rows from row 2 (index 1) up to the first blank row. On the
// way every cell that is not text is turned into its text by the one formatter, so that
// afterwards each post cell is a text in the sheet's store.
int count_posts(CellGrid& sheet, int cells) {
    // The reading's limits are behind us; a number's text adds a few bytes a cell.
    sheet.set_limits(ImportLimits::none());
    std::string row_text;
    for (int row = 1;; ++row) {
        // Only a row made of 0x20 and 0xA1 bytes can be blank; the rest skip joining it.
        bool space_bytes_only = true;
        for (int c = 0; c < cells; ++c) {
            const CellKind kind = sheet.kind(row, c);
            if (kind != CellKind::empty && kind != CellKind::text && kind != CellKind::error) {
                sheet.set_text(row, c,
                               sheet.keep_text(cell_text(sheet.cell(row, c), sheet.date_1904())));
            }
            space_bytes_only = space_bytes_only && sheet.text(row, c).find_first_not_of(
                                                       "\x20\xA1") == std::string_view::npos;
        }
        if (space_bytes_only) {
            // Joined, as a lone lead byte at a cell's end pairs with the next cell's byte.
            row_text.clear();
            for (int c = 0; c < cells; ++c) {
                row_text += sheet.text(row, c);
            }
            if (is_all_spaces(row_text)) {
                return row - 1;
            }
        }
    }
}

void fill_list(PostList& list, EventPump& pump, CellGrid* sheet) {
    list.column_titles = post_column_titles();
    // Workbooks without a send-time column fill the list exactly as they always did.
    if (sheet != nullptr && has_send_time_column(*sheet)) {
        list.column_titles.push_back(send_time_title());
    }
    list.clear_list();
    for (const auto& title : list.column_titles) {
        list.add_column(title, kPostColumnWidth);
    }
    const int cells = static_cast<int>(list.column_titles.size());
    const int posts = sheet != nullptr ? count_posts(*sheet, cells) : 0;
    if (sheet != nullptr) {
        // The list takes the sheet's texts as they lie; its cells refer to them.
        list.adopt_texts(std::move(sheet->text_store()));
        list.reserve_rows(posts);
    }
    // Every row with content is a post, even when its first cell is blank, so no cell
    // ever lands in a neighbour's row. Window messages are processed before each row and
    // once more where the blank row ends the posts.
    for (int post = 0;; ++post) {
        pump.process_pending();
        if (post >= posts) {
            break;
        }
        const int added = list.add_row();
        for (int c = 0; c < cells; ++c) {
            list.set_stored_cell(added, c, sheet->text_ref(post + 1, c));
        }
    }
    list.row_count = list.rows();
    list.next_row = 0;
    list.select_row(0);
}

}  // namespace

void import_sheet(PostList& list, EventPump& pump, std::optional<CellGrid> sheet) {
    if (g_import_running) {
        return;
    }
    RunningMark mark;
    fill_list(list, pump, sheet ? &*sheet : nullptr);
}

void import_posts(PostList& list, EventPump& pump, CommonDialog& dialog,
                  const std::string& program_directory) {
    if (g_import_running) {
        return;
    }
    RunningMark mark;
    dialog.initial_directory = program_directory;
    dialog.filter = cp936("Excel文件(*.xls)|*.xls");
    const auto path = find_post_workbook(std::filesystem::path(dialog.initial_directory));
    auto sheet = path ? read_workbook(*path, kWorkbookColumns) : std::nullopt;
    fill_list(list, pump, sheet ? &*sheet : nullptr);
}

bool import_posts_from(PostList& list, EventPump& pump, const std::filesystem::path& path) {
    if (g_import_running) {
        return false;
    }
    RunningMark mark;
    auto sheet = read_workbook(path, kWorkbookColumns);
    fill_list(list, pump, sheet ? &*sheet : nullptr);
    return sheet.has_value();
}

std::optional<std::filesystem::path> find_post_workbook(
    const std::filesystem::path& program_directory) {
    for (const char* name : kPostWorkbookNames) {
        const auto path =
            program_directory /
            std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name)));
        std::error_code ec;
        // A folder or a pipe by that name would not be a workbook (a pipe would block).
        if (std::filesystem::is_regular_file(path, ec)) {
            return path;
        }
    }
    return std::nullopt;
}

namespace {

enum class Format { xls, xlsx, ods, csv, unknown };

bool has_csv_name(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext == ".csv" || ext == ".txt";
}

Format sniff(std::string_view head, bool csv_name) {
    if (head.size() >= 8 && head.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") {
        return Format::xls;  // a compound file: .xls, or an encrypted .xlsx (no Workbook)
    }
    if (head.size() >= 4 && head.substr(0, 4) == "PK\x03\x04") {
        // An OpenDocument package names its type in a first stored "mimetype" entry.
        return head.find("application/vnd.oasis.opendocument") != std::string_view::npos
                   ? Format::ods
                   : Format::xlsx;
    }
    return csv_name ? Format::csv : Format::unknown;
}

std::optional<Format> file_format(const std::filesystem::path& path, Refusal* why = nullptr) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        refuse(why, Refusal::Kind::unreadable, ec.message());
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        // A folder or a pipe by that name would not be a workbook (a pipe would block).
        refuse(why, Refusal::Kind::not_workbook, "not a regular file");
        return std::nullopt;
    }
    std::string head(128, '\0');
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        refuse(why, Refusal::Kind::unreadable, std::strerror(errno));
        return std::nullopt;
    }
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return sniff(head, has_csv_name(path));
}

// A reader that failed without saying why still gets a reason.
std::optional<CellGrid> reasoned(std::optional<CellGrid> sheet, Refusal* why) {
    if (!sheet) {
        refuse(why, Refusal::Kind::damaged, "the workbook's content cannot be read");
    }
    return sheet;
}

}  // namespace

bool is_workbook_file(const std::filesystem::path& path) {
    const auto format = file_format(path);
    return format && *format != Format::unknown;
}

namespace {

// Allocation failure inside a reader refuses the workbook instead of ending the program:
// the limits keep an honest import far from the machine's memory, but a machine may
// have less than they allow.
template <class Read>
std::optional<CellGrid> without_bad_alloc(Refusal* why, Read&& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        if (why != nullptr) {
            *why = Refusal{};
        }
        refuse(why, Refusal::Kind::limit, "memory: the system refused an allocation");
        return std::nullopt;
    }
}

std::optional<CellGrid> read_workbook_unguarded(const std::filesystem::path& path, int columns,
                                                Refusal* why);
std::optional<CellGrid> read_workbook_memory_unguarded(const std::uint8_t* data, std::size_t size,
                                                       bool csv_name, int columns, Refusal* why);

}  // namespace

std::optional<CellGrid> read_workbook(const std::filesystem::path& path, int columns,
                                      Refusal* why) {
    return without_bad_alloc(why, [&] { return read_workbook_unguarded(path, columns, why); });
}

std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             bool csv_name, int columns, Refusal* why) {
    return without_bad_alloc(
        why, [&] { return read_workbook_memory_unguarded(data, size, csv_name, columns, why); });
}

namespace {

std::optional<CellGrid> read_workbook_unguarded(const std::filesystem::path& path, int columns,
                                                Refusal* why) {
    const auto format = file_format(path, why);
    if (!format) {
        return std::nullopt;
    }
    const std::string name = path.string();
    switch (*format) {
        case Format::xls:
            return reasoned(xls::read_workbook_file(name, columns, why), why);
        case Format::xlsx: {
            // A package whose type entry is not where it usually is may still be ODF;
            // the .xlsx reason stands unless the package was no .xlsx at all.
            Refusal as_xlsx;
            auto sheet = xlsx::read_workbook_file(name, columns, &as_xlsx);
            if (sheet) {
                return sheet;  // moved; the conditional operator would copy every cell
            }
            Refusal as_ods;
            sheet = ods::read_workbook_file(name, columns, &as_ods);
            if (!sheet && why != nullptr && !*why) {
                *why = as_xlsx.kind != Refusal::Kind::not_workbook ? as_xlsx : as_ods;
            }
            return reasoned(std::move(sheet), why);
        }
        case Format::ods:
            return reasoned(ods::read_workbook_file(name, columns, why), why);
        case Format::csv:
            return reasoned(csv::read_file(name, columns, why), why);
        case Format::unknown:
            refuse(why, Refusal::Kind::not_workbook,
                   "neither .xls, .xlsx, .ods nor a .csv or .txt file");
            break;
    }
    return std::nullopt;
}

std::optional<CellGrid> read_workbook_memory_unguarded(const std::uint8_t* data, std::size_t size,
                                                       bool csv_name, int columns, Refusal* why) {
    if (data == nullptr) {
        return std::nullopt;
    }
    const std::string_view head(reinterpret_cast<const char*>(data),
                                std::min<std::size_t>(size, 128));
    switch (sniff(head, csv_name)) {
        case Format::xls:
            return reasoned(xls::read_workbook_memory(data, size, columns, why), why);
        case Format::xlsx: {
            // A package whose type entry is not where it usually is may still be ODF;
            // the .xlsx reason stands unless the package was no .xlsx at all.
            Refusal as_xlsx;
            auto sheet = xlsx::read_workbook_memory(data, size, columns, &as_xlsx);
            if (sheet) {
                return sheet;  // moved; the conditional operator would copy every cell
            }
            Refusal as_ods;
            sheet = ods::read_workbook_memory(data, size, columns, &as_ods);
            if (!sheet && why != nullptr && !*why) {
                *why = as_xlsx.kind != Refusal::Kind::not_workbook ? as_xlsx : as_ods;
            }
            return reasoned(std::move(sheet), why);
        }
        case Format::ods:
            return reasoned(ods::read_workbook_memory(data, size, columns, why), why);
        case Format::csv:
            return reasoned(csv::read_memory(data, size, columns, why), why);
        case Format::unknown:
            refuse(why, Refusal::Kind::not_workbook,
                   "neither .xls, .xlsx, .ods nor a .csv or .txt file");
            break;
    }
    return std::nullopt;
}

}  // namespace

}  // namespace pushdesk
