#include "posts/import.h"

#include "posts/cell_text.h"
#include "text/text_rules.h"

namespace pushdesk {

const std::vector<std::string>& post_column_titles() {
    static const std::vector<std::string> titles{cp936("微博内容1"), cp936("微博内容2"),
                                                 cp936("图片地址"), cp936("发布状态")};
    return titles;
}

std::optional<std::filesystem::path> find_post_workbook(
    const std::filesystem::path& program_directory) {
    const std::filesystem::path path =
        program_directory / std::filesystem::u8path(std::string(kPostWorkbookName));
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
    return std::nullopt;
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

void fill_list(PostList& list, EventPump& pump, const std::optional<xls::SheetCells>& sheet) {
    list.column_titles = post_column_titles();
    list.clear_list();
    for (const auto& title : list.column_titles) {
        list.add_column(title, kPostColumnWidth);
    }
    const int cells = static_cast<int>(list.column_titles.size());
    std::vector<std::string> texts(static_cast<std::size_t>(cells));
    // Sheet row 1 is the heading; rows run from sheet row 2 (index 1) until a blank row.
    for (int row = 1;; ++row) {
        pump.process_pending();
        std::string row_text;
        for (int c = 0; c < cells; ++c) {
            auto& text = texts[static_cast<std::size_t>(c)];
            text = sheet ? cell_text(sheet->cell(row, c), sheet->date_1904()) : std::string();
            row_text += text;
        }
        if (remove_all_spaces(row_text).empty()) {
            break;
        }
        // Every row with content is a post, even when its first cell is blank, so no
        // cell ever lands in a neighbour's row.
        const int added = list.add_row();
        for (int c = 0; c < cells; ++c) {
            list.set_cell(added, c, texts[static_cast<std::size_t>(c)]);
        }
    }
    list.row_count = list.rows();
    list.next_row = 0;
    list.select_row(0);
}

}  // namespace

void import_sheet(PostList& list, EventPump& pump, const std::optional<xls::SheetCells>& sheet) {
    if (g_import_running) {
        return;
    }
    RunningMark mark;
    fill_list(list, pump, sheet);
}

void import_posts(PostList& list, EventPump& pump, CommonDialog& dialog,
                  const std::string& program_directory) {
    if (g_import_running) {
        return;
    }
    RunningMark mark;
    dialog.initial_directory = program_directory;
    dialog.filter = cp936("Excel文件(*.xls)|*.xls");
    std::string path = dialog.initial_directory;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += kPostWorkbookName;
    const auto sheet = xls::read_workbook_file(path, static_cast<int>(post_column_titles().size()));
    fill_list(list, pump, sheet);
}

}  // namespace pushdesk
