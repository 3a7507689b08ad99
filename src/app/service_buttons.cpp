/*
 * Creates the window's ServiceActions as a child of the window and connects the two buttons'
 * clicks to login and start_run, with the actions object as the connection context.
 */
#include "app/service_buttons.h"

#include <QPushButton>

#include "app/main_window.h"
#include "app/service_window.h"

namespace pushdesk {

ServiceActions& wire_service_actions(MainWindow& window) {
    auto* actions = new ServiceActions(window);  // owned by the window
    QObject::connect(window.按钮_登录, &QPushButton::clicked, actions,
                     [actions] { actions->login(); });
    QObject::connect(window.按钮_开始发送, &QPushButton::clicked, actions,
                     [actions] { actions->start_run(); });
    return *actions;
}

}  // namespace pushdesk
