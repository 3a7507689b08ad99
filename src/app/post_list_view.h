// 超级列表框1 shows the post list through its model, and 按钮_导入数据 refills it.
#pragma once

namespace pushdesk {

class MainWindow;

void wire_post_actions(MainWindow& window);

}  // namespace pushdesk
