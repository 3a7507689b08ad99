// The import of the post workbook into the post list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "posts/post_list.h"
#include "posts/xls_reader.h"
#include "text/event_pump.h"

namespace pushdesk {

// 通用对话框1: never shown, it only holds where the workbook is looked for.
struct CommonDialog {
    std::string filter;             // code page 936
    std::string initial_directory;  // a file-system path, in the file system's encoding
};

// The workbook's file name as it lies on disk (UTF-8).
inline constexpr const char* kPostWorkbookName = "讯桥发帖.xls";

// The post workbook beside the program, when there is one.
std::optional<std::filesystem::path> find_post_workbook(
    const std::filesystem::path& program_directory);

// "微博内容1", "微博内容2", "图片地址", "发布状态" in code page 936.
const std::vector<std::string>& post_column_titles();
inline constexpr int kPostColumnWidth = 125;

// The handler of 按钮_导入数据: reads the first worksheet of the workbook in
// `program_directory` and replaces the list with its rows. Failures are quiet and leave
// the list empty with its four columns. Window messages are processed once per sheet
// row; an import started from inside them while one runs is ignored.
void import_posts(PostList& list, EventPump& pump, CommonDialog& dialog,
                  const std::string& program_directory);

// The same from a sheet already read (nothing when the workbook could not be read).
void import_sheet(PostList& list, EventPump& pump, const std::optional<xls::SheetCells>& sheet);

}  // namespace pushdesk
