// 超级列表框1 shows the post list through its model, and 按钮_导入数据 refills it.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>

namespace pushdesk {

class MainWindow;

// The window's parts().posts: gives the list view its model and imports on 导入数据.
class PostActions final : public QObject {
    Q_OBJECT

  public:
    explicit PostActions(MainWindow& window);

    // Imports a workbook from where it lies (a dropped one); in installed mode its folder
    // is kept for the next 导入数据.
    void import_file(const std::filesystem::path& workbook);

  signals:
    // The list has been refilled from `workbook` (a file-system path).
    void imported(const QString& workbook);

  private:
    void import_clicked();

    MainWindow& window_;
};

}  // namespace pushdesk
