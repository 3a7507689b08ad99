// Where 导入数据 finds the post workbook. Portable: beside the program, as always.
// Installed: in the folder the last workbook was imported from (kept in post.ini), else
// the one the user picks in a file chooser; a picked or dropped workbook's folder is then
// kept for the next time.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

namespace pushdesk {

class MainWindow;

// The installed window's workbook: the first post workbook in the remembered folder, else
// the chooser's pick. nullopt when the chooser was cancelled.
std::optional<std::filesystem::path> installed_workbook(MainWindow& window);

// Installed mode: keeps the folder of `workbook`, just imported, in post.ini. Portable mode
// keeps nothing.
void remember_workbook(const MainWindow& window, const std::filesystem::path& workbook);

// The chooser opens on this folder with this filter (the four workbook formats).
QString chooser_start_folder();
QString chooser_filter();

// Tests pick instead of a person: the answer gets the start folder and the filter and
// returns the file (empty: cancelled). An empty function brings the real chooser back.
using WorkbookChooserAnswer = std::function<QString(const QString& folder, const QString& filter)>;
void set_workbook_chooser_answer(WorkbookChooserAnswer answer);

}  // namespace pushdesk
