// What the window does once it exists: its icon, the version page, the settings and the
// version notice, in that order.
#pragma once

namespace pushdesk {

class MainWindow;

void run_startup(MainWindow& window);

}  // namespace pushdesk
