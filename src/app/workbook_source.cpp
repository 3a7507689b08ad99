/*
 * Finds the workbook for an installed window's import and keeps its folder for next time.
 * installed_workbook looks first in the folder post.ini remembers, then opens a file chooser. The
 * test hook set by set_workbook_chooser_answer can answer in the chooser's place. Either way, the
 * window's 通用对话框1 fields get the filter and folder that were used.
 */
#include "app/workbook_source.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/settings.h"
#include "posts/import.h"
#include "settings/settings_file.h"
#include "text/codepage.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

WorkbookChooserAnswer& chooser_answer() {
    // One answer for the whole process, built on first use.
    static WorkbookChooserAnswer answer;
    return answer;
}

std::filesystem::path file_path(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

}  // namespace

QString chooser_start_folder() {
    // XDG_DOCUMENTS_DIR of the user's folders, else ~/Documents; home when it is not there.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

QString chooser_filter() {
    return from_cp936(cp936("工作簿 (*.xls *.xlsx *.ods *.csv)"));
}

void set_workbook_chooser_answer(WorkbookChooserAnswer answer) {
    chooser_answer() = std::move(answer);
}

std::optional<std::filesystem::path> installed_workbook(MainWindow& window) {
    const QString filter = chooser_filter();
    window.通用对话框1.filter = to_cp936(filter);
    const std::string settings = settings_path(window);
    const std::filesystem::path folder =
        settings.empty() ? std::filesystem::path() : read_settings_file(settings).workbook_folder;
    if (!folder.empty()) {
        // A remembered folder without a post workbook falls through to the chooser.
        if (auto found = find_post_workbook(folder)) {
            window.通用对话框1.initial_dir = utf8_to_cp936(folder.string());
            return found;
        }
    }
    const QString start = chooser_start_folder();
    window.通用对话框1.initial_dir = utf8_to_cp936(QFile::encodeName(start).toStdString());
    const QString chosen =
        chooser_answer()
            ? chooser_answer()(start, filter)
            : QFileDialog::getOpenFileName(&window, from_cp936(cp936("导入数据")), start, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return file_path(chosen);
}

void remember_workbook(const MainWindow& window, const std::filesystem::path& workbook) {
    if (window.config().mode != ProgramMode::installed) return;
    const std::string settings = settings_path(window);
    if (settings.empty()) return;
    std::error_code ec;
    // The error_code form keeps a failed lookup from throwing; the folder is then not kept.
    const std::filesystem::path absolute = std::filesystem::absolute(workbook, ec);
    if (ec) return;
    // A folder whose name post.ini cannot hold is not kept; the chooser asks again.
    remember_workbook_folder(settings, absolute.parent_path());
}

}  // namespace pushdesk
