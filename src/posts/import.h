// The import of the post workbook into the post list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "posts/cell.h"
#include "posts/post_list.h"
#include "posts/refusal.h"
#include "text/event_pump.h"

namespace pushdesk {

// 通用对话框1: never shown, it only holds where the workbook is looked for.
struct CommonDialog {
    std::string filter;             // code page 936
    std::string initial_directory;  // a file-system path, in the file system's encoding
};

// The workbook's file name as it lies on disk (UTF-8), and the names looked for after
// it, in this order, when it is not there.
inline constexpr const char* kPostWorkbookName = "讯桥发帖.xls";
inline constexpr const char* kPostWorkbookNames[] = {"讯桥发帖.xls", "讯桥发帖.xlsx",
                                                     "讯桥发帖.ods", "讯桥发帖.csv"};

// "微博内容1", "微博内容2", "图片地址", "发布状态" in code page 936.
const std::vector<std::string>& post_column_titles();
inline constexpr int kPostColumnWidth = 125;
// "发送时间" in code page 936: the optional fifth column, the time to send each row.
const std::string& send_time_title();
// Columns read from a workbook: the four post columns and the send time.
inline constexpr int kWorkbookColumns = 5;
// Whether the sheet's heading row names the send-time column in column E (trimmed).
bool has_send_time_column(const CellGrid& sheet);
// The list's send-time column (4) when the import found one, else -1.
int send_time_column(const PostList& list);

// The post workbook beside the program: the first of kPostWorkbookNames that is a
// regular file (a symlink to one counts), or nothing.
std::optional<std::filesystem::path> find_post_workbook(
    const std::filesystem::path& program_directory);

// The first columns of the first worksheet of a workbook in any supported format
// (.xls, .xlsx, .ods, .csv), told apart by content and, for CSV, by the file name.
// Nothing when it cannot be read, and then `why` (when given) says why.
std::optional<CellGrid> read_workbook(const std::filesystem::path& path,
                                      int columns = kWorkbookColumns, Refusal* why = nullptr);
// Whether the file is one read_workbook can take (by its first bytes, or a CSV name).
bool is_workbook_file(const std::filesystem::path& path);
// The same from bytes in memory; `csv_name` says whether plain text is taken as CSV.
std::optional<CellGrid> read_workbook_memory(const std::uint8_t* data, std::size_t size,
                                             bool csv_name, int columns = kWorkbookColumns,
                                             Refusal* why = nullptr);

// The handler of 按钮_导入数据: reads the first worksheet of the post workbook in
// `program_directory` and replaces the list with its rows. Failures are quiet and leave
// the list empty with its four columns. Window messages are processed once per sheet
// row; an import started from inside them while one runs is ignored.
void import_posts(PostList& list, EventPump& pump, CommonDialog& dialog,
                  const std::string& program_directory);

// The same for a workbook given by its path (one dropped on the window or chosen). True
// when the workbook was read (the list then holds its rows, maybe none).
bool import_posts_from(PostList& list, EventPump& pump, const std::filesystem::path& path);

// The same from a sheet already read (nothing when the workbook could not be read).
void import_sheet(PostList& list, EventPump& pump, std::optional<CellGrid> sheet);

}  // namespace pushdesk
