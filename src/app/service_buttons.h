// 按钮_登录 signs in to the relay service and 按钮_开始发送 starts the sending run.
#pragma once

namespace pushdesk {

class MainWindow;

void wire_service_actions(MainWindow& window);

}  // namespace pushdesk
