// The window's buttons that start real work are wired by their own subsystems, each in
// its own file, so the shell stays free of import and service logic.
#pragma once

namespace pushdesk {

class MainWindow;

// 按钮_导入数据 and the list view model (hooks_posts.cpp).
void wire_post_actions(MainWindow& window);
// 按钮_登录 and 按钮_开始发送 (hooks_service.cpp).
void wire_service_actions(MainWindow& window);
// The send journal: the run's records and the rows' tooltips (journal_actions.cpp).
void wire_journal_actions(MainWindow& window);

}  // namespace pushdesk
