// 超级列表框1 shows the post list through its model, and 按钮_导入数据 refills it.
#pragma once

#include <QObject>

namespace pushdesk {

class MainWindow;

// The window's parts().posts: gives the list view its model and imports on 导入数据.
class PostActions final : public QObject {
    Q_OBJECT

  public:
    explicit PostActions(MainWindow& window);

  signals:
    // 导入数据 has refilled the list from the workbook beside the program.
    void imported();
};

}  // namespace pushdesk
