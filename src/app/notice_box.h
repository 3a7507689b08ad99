// The program's one-call message box, and the walk over the process's top-level windows
// that finds its default owner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace pushdesk {

// A top-level window of this process; null means "no window".
using WindowHandle = QWidget*;

struct TopWindowRecord {
    WindowHandle handle = nullptr;
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    std::string title;       // code page 936, at most 255 bytes
    std::string class_name;  // at most 49 bytes
};

// Style flags as the message-box convention numbers them: the low nibble picks the
// buttons, the next one the icon, the third one the default button.
namespace notice_style {
inline constexpr int ok = 0;
inline constexpr int ok_cancel = 1;
inline constexpr int abort_retry_ignore = 2;
inline constexpr int yes_no_cancel = 3;
inline constexpr int yes_no = 4;
inline constexpr int retry_cancel = 5;
inline constexpr int icon_stop = 16;
inline constexpr int icon_question = 32;
inline constexpr int icon_warning = 48;
inline constexpr int icon_information = 64;
inline constexpr int default_button2 = 0x100;
inline constexpr int default_button3 = 0x200;
}  // namespace notice_style

// Results as notice_box returns them (the box's own result minus 1).
namespace notice_result {
inline constexpr int failed = -1;
inline constexpr int ok = 0;
inline constexpr int cancel = 1;
inline constexpr int abort = 2;
inline constexpr int retry = 3;
inline constexpr int ignore = 4;
inline constexpr int yes = 5;
inline constexpr int no = 6;
}  // namespace notice_result

// Every top-level window of the process, the active one first, then the visible ones,
// then the hidden ones, then pop-ups and other helper windows. Titles and class names are cut as a
// 256- and a 50-byte buffer would cut them.
std::vector<TopWindowRecord> list_top_windows();

// The first window of list_top_windows() that belongs to `process_id`, or null.
WindowHandle find_process_window(std::uint32_t process_id);

std::uint32_t current_process_id();

// Shows a modal box and waits for it; other handlers may run while it is open.
// Defaults: style 64 (information, OK), title "友情提醒", owner = this process's first
// top-level window. Returns OK 0, Cancel 1, Abort 2, Retry 3, Ignore 4, Yes 5, No 6,
// or -1 when no box could be shown.
int notice_box(const std::string& message, std::optional<int> style = std::nullopt,
               std::optional<std::string> title = std::nullopt,
               std::optional<WindowHandle> owner = std::nullopt);

// Test seam: when set, it is called with the open box (from inside its event loop) and
// is expected to press one of its buttons; the box then closes as if a person had done so.
using NoticeBoxAnswer = std::function<void(QMessageBox& box)>;
void set_notice_box_answer(NoticeBoxAnswer answer);

}  // namespace pushdesk
