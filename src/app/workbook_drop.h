// A workbook dropped on the main window is imported from where it lies, as a click on
// 导入数据 imports the one beside the program.
#pragma once

namespace pushdesk {

class MainWindow;

void wire_workbook_drop(MainWindow& window);

}  // namespace pushdesk
