/*
 * Shows modal message boxes described by a numeric style word, and lists the program's top-level
 * windows to find an owner for them. In the style, the low four bits pick the button set, bits 4–7
 * the icon and bits 8–11 the default button. The answer is the clicked button's id minus one, or
 * notice_result::failed when there is no QApplication, the button set is unknown or no listed
 * button was clicked. Without an owner, the box is parented to the first window of this process
 * that list_top_windows reports. A hook set by set_notice_box_answer runs once the box's own event
 * loop has started, so a caller can answer the box in place of the user.
 */
#include "app/notice_box.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "app/qt_text.h"
#include "text/text_rules.h"

namespace pushdesk {

namespace {

// One enumeration at a time fills this list; it is emptied when the enumeration ends.
std::vector<TopWindowRecord>& accumulator() {
    static std::vector<TopWindowRecord> records;
    return records;
}

NoticeBoxAnswer& answer_hook() {
    static NoticeBoxAnswer hook;
    return hook;
}

// Keeps at most buffer_size - 1 bytes: a 300-byte title cut with 256 comes back as 255 bytes, and
// shorter text is returned unchanged.
std::string cut_bytes(std::string text, std::size_t buffer_size) {
    if (text.size() > buffer_size - 1) text.resize(buffer_size - 1);
    return text;
}

// The box's own results (before the minus 1).
enum : int {
    // notice_box returns these minus one, so Ok gives 0, Yes 5 and No 6.
    id_ok = 1,
    id_cancel = 2,
    id_abort = 3,
    id_retry = 4,
    id_ignore = 5,
    id_yes = 6,
    id_no = 7,
};

struct ButtonSpec {
    QMessageBox::StandardButton button;
    int id;
};

// Any kind without a case yields no buttons, which notice_box reports as failed before it builds a
// box.
std::vector<ButtonSpec> buttons_for(int kind) {
    switch (kind) {
        case notice_style::ok:
            return {{QMessageBox::Ok, id_ok}};
        case notice_style::ok_cancel:
            return {{QMessageBox::Ok, id_ok}, {QMessageBox::Cancel, id_cancel}};
        case notice_style::abort_retry_ignore:
            return {{QMessageBox::Abort, id_abort},
                    {QMessageBox::Retry, id_retry},
                    {QMessageBox::Ignore, id_ignore}};
        case notice_style::yes_no_cancel:
            return {{QMessageBox::Yes, id_yes},
                    {QMessageBox::No, id_no},
                    {QMessageBox::Cancel, id_cancel}};
        case notice_style::yes_no:
            return {{QMessageBox::Yes, id_yes}, {QMessageBox::No, id_no}};
        case notice_style::retry_cancel:
            return {{QMessageBox::Retry, id_retry}, {QMessageBox::Cancel, id_cancel}};
        default:
            return {};
    }
}

QMessageBox::Icon icon_for(int style) {
    // Only bits 4–7 count here; any other value there shows no icon.
    switch (style & 0xF0) {
        case notice_style::icon_stop:
            return QMessageBox::Critical;
        case notice_style::icon_question:
            return QMessageBox::Question;
        case notice_style::icon_warning:
            return QMessageBox::Warning;
        case notice_style::icon_information:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// A box without a Cancel button and with more than one choice cannot be dismissed by
// Escape or the close button: the user has to pick one.
class NoDismissFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Escape is swallowed on the box. A close is refused only while no button has been clicked, so
    // the close that ends a picked answer still goes through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            return true;
        }
        if (event->type() == QEvent::Close) {
            auto* box = static_cast<QMessageBox*>(watched);
            if (box->clickedButton() == nullptr) {
                event->ignore();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::vector<TopWindowRecord> list_top_windows() {
    auto& records = accumulator();
    records.clear();
    // Without a widget application there are no windows to list, and the accumulator is left
    // empty.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return {};

    // Qt keeps no stacking order of its own windows; the active window is on top and
    // shown windows stand above hidden ones. Pop-ups, tool tips and windows that bypass
    // the window manager (such as a tray icon's own window) come last.
    QWidgetList windows = QApplication::topLevelWidgets();
    QWidget* active = QApplication::activeWindow();
    // Rank 0 is the active window, 1 any other shown window, 2 a hidden one and 3 a pop-up, tool
    // tip or window that bypasses the manager; the stable sort keeps Qt's own order inside a rank.
    auto rank = [active](QWidget* w) {
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip ||
            w->windowFlags().testFlag(Qt::BypassWindowManagerHint)) {
            return 3;
        }
        return w == active ? 0 : (w->isVisible() ? 1 : 2);
    };
    std::stable_sort(windows.begin(), windows.end(),
                     [&rank](QWidget* a, QWidget* b) { return rank(a) < rank(b); });
    // Every record carries the id of the thread that makes the list.
    const auto thread = static_cast<std::uint32_t>(::gettid());
    for (QWidget* window : windows) {
        TopWindowRecord record;
        record.handle = window;
        record.process_id = current_process_id();
        record.thread_id = thread;
        record.title = cut_bytes(to_cp936(window->windowTitle()), 256);
        record.class_name = cut_bytes(window->metaObject()->className(), 50);
        records.push_back(std::move(record));
    }
    // The list is moved out and the accumulator cleared, so nothing is left in it between calls.
    std::vector<TopWindowRecord> result = std::move(records);
    records.clear();
    return result;
}

// Returns the first match in ranked order, so the active window comes before any other; null when
// nothing matches.
WindowHandle find_process_window(std::uint32_t process_id) {
    for (const TopWindowRecord& record : list_top_windows()) {
        if (record.process_id == process_id) return record.handle;
    }
    return nullptr;
}

void set_notice_box_answer(NoticeBoxAnswer answer) {
    answer_hook() = std::move(answer);
}

int notice_box(const std::string& message, std::optional<int> style,
               std::optional<std::string> title, std::optional<WindowHandle> owner) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return notice_result::failed;
    }
    // Without an explicit owner the box sits over this process's top-ranked window, or has no
    // parent when the process has none.
    const WindowHandle parent = owner ? *owner : find_process_window(current_process_id());
    const std::string caption = title ? *title : cp936("友情提醒");
    const int flags = style.value_or(notice_style::icon_information);

    const std::vector<ButtonSpec> specs = buttons_for(flags & 0x0F);
    if (specs.empty()) return notice_result::failed;  // a button set the box does not know

    QMessageBox box(parent);
    box.setWindowTitle(from_cp936(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(from_cp936(message));
    box.setIcon(icon_for(flags));
    std::vector<std::pair<QAbstractButton*, int>> ids;
    for (const ButtonSpec& spec : specs) ids.emplace_back(box.addButton(spec.button), spec.id);

    // A default beyond the last button falls back to the first one.
    const auto default_index = static_cast<std::size_t>((flags >> 8) & 0x0F);
    auto* default_button =
        static_cast<QPushButton*>(ids[default_index < ids.size() ? default_index : 0].first);
    box.setDefaultButton(default_button);

    // Escape picks Cancel where there is one. A single button answers Escape by itself, and any
    // other set must be answered by a click.
    QAbstractButton* cancel = box.button(QMessageBox::Cancel);
    NoDismissFilter no_dismiss;
    if (cancel != nullptr) {
        box.setEscapeButton(cancel);
    } else if (ids.size() == 1) {
        box.setEscapeButton(ids.front().first);
    } else {
        box.installEventFilter(&no_dismiss);
    }

    // The zero-delay timer fires inside box.exec(), handing the shown box to the hook.
    if (answer_hook()) {
        QTimer::singleShot(0, &box, [&box] { answer_hook()(box); });
    }
    box.exec();

    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, id] : ids) {
        // A button that did not come from ids, or no click at all, falls through to failed.
        if (button == clicked) return id - 1;
    }
    return notice_result::failed;
}

}  // namespace pushdesk
