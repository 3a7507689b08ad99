// 按钮_登录 signs in to the relay service and 按钮_开始发送 starts the sending run.
#pragma once

namespace pushdesk {

class MainWindow;
class ServiceActions;

// The window's service actions (owned by the window), with both buttons wired to them.
ServiceActions& wire_service_actions(MainWindow& window);

}  // namespace pushdesk
