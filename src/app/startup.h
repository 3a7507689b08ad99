// What the window does once it exists: it shows itself, then puts up its icon, asks for
// the version page, loads the settings and shows the version notice, in that order.
#pragma once

namespace pushdesk {

class MainWindow;

void run_startup(MainWindow& window);

}  // namespace pushdesk
