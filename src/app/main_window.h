// The one window. Its controls carry the names of the window layout (objectName too), are
// public, and hold all visible state; handlers read and write them directly.
#pragma once

#include <QIcon>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>
#include <string>

#include "app/app_config.h"
#include "app/qt_event_pump.h"
#include "posts/post_list.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableView;
class QStandardItemModel;

namespace pushdesk {

class JournalActions;
class PostActions;
class RunMenu;
class RunNotices;
class ServiceActions;
class TrayIcon;
class WindowExchanges;

// The pieces the window is made of besides its controls. All are children of the window,
// built in one place (MainWindow::compose), each given at construction what it works with.
struct WindowParts {
    TrayIcon* tray = nullptr;
    WindowExchanges* exchanges = nullptr;
    PostActions* posts = nullptr;
    ServiceActions* service = nullptr;
    JournalActions* journal = nullptr;
    RunNotices* notices = nullptr;
    RunMenu* run_menu = nullptr;
};

// Non-visual components of the layout. The file dialog is never shown: the import only
// keeps its directory and filter there.
struct FileDialogComponent {
    std::string filter;       // code page 936
    std::string initial_dir;  // code page 936
};
// The workbook components of the layout hold nothing: the import reads workbooks itself.
struct SpreadsheetComponent {};

class MainWindow : public QWidget {
    Q_OBJECT

  public:
    explicit MainWindow(AppConfig config, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Controls, in layout order; children of a group box are placed relative to it.
    QLineEdit* 编辑框3 = nullptr;
    QPushButton* 按钮_隐藏软件 = nullptr;
    QGroupBox* 分组框3 = nullptr;
    QLabel* 标签_最新版本 = nullptr;
    QLabel* 标签_当前版本 = nullptr;
    QLabel* 标签6 = nullptr;
    QLabel* 标签_版本信息 = nullptr;
    QPushButton* 按钮_登录 = nullptr;
    QGroupBox* 分组框1 = nullptr;
    QLabel* 标签5 = nullptr;
    QCheckBox* 选择框_保存密码 = nullptr;
    QLineEdit* 编辑框_密码 = nullptr;
    QLineEdit* 编辑框_用户名 = nullptr;
    QLabel* 标签4 = nullptr;
    QLabel* 标签3 = nullptr;
    QLineEdit* 编辑框1 = nullptr;
    QLabel* 标签2 = nullptr;
    QPushButton* 按钮_退出程序 = nullptr;
    QPushButton* 按钮_开始发送 = nullptr;
    FileDialogComponent 通用对话框1;
    QPushButton* 按钮_导入数据 = nullptr;
    QTableView* 超级列表框1 = nullptr;
    SpreadsheetComponent Excel工作簿1;
    SpreadsheetComponent Excel程序1;
    QGroupBox* 分组框2 = nullptr;
    QCheckBox* 选择框_长微博 = nullptr;
    QCheckBox* 选择框_图片控制 = nullptr;
    QPushButton* 按钮_保存配置 = nullptr;
    QLineEdit* 编辑框2 = nullptr;

    // The posts shown in 超级列表框1 (its model is set by PostActions).
    PostList post_list;

    const AppConfig& config() const { return config_; }
    const WindowParts& parts() const { return parts_; }
    // The user closed the window (possibly during the start-up, before any message loop).
    bool is_closed() const { return closed_; }
    // Long work lets the window breathe through this pump.
    EventPump& pump() { return pump_; }

    // Field texts in code page 936. A write from code raises the field's changed event
    // exactly once, inside the write, even when the text stays the same.
    void set_field_text(QLineEdit* field, const std::string& text);
    static std::string field_text(const QLineEdit* field);
    static void set_label_text(QLabel* label, const std::string& text);
    static std::string label_text(const QLabel* label);
    static void set_caption(QWidget* control, const std::string& text);  // buttons, boxes

    // The notification-area icon: at most one; a second set replaces image and tip.
    void set_tray_icon(const QIcon& image, const std::string& tip);
    void remove_tray_icon();
    bool has_tray_icon() const;
    const QSystemTrayIcon* tray_icon() const;
    std::string tray_tip() const;  // "" without an icon
    // Kinds: 1 left release, 2 left double click, 3 right release / context key.
    void tray_event(int kind);
    // What the icon reports, turned into a kind; other activity is dropped.
    void tray_activated(QSystemTrayIcon::ActivationReason reason);

    const QIcon& program_icon() const { return icon_; }
    bool tray_available() const;

    // Handlers, public so tests and neighbours can drive them as the user would.
    void hide_to_tray();
    void open_maker_address();
    void validate_interval();

  signals:
    // The window has been destroyed by the user (exit button or closing it).
    void closed();
    // An edit field's changed event, raised after the window's own handler has run.
    void field_edited(QLineEdit* field);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_controls();
    void compose();
    void connect_controls();
    void field_changed(QLineEdit* field);

    AppConfig config_;
    QtEventPump pump_;
    QIcon icon_;
    WindowParts parts_;
    QStandardItemModel* empty_columns_ = nullptr;
    QLineEdit* writing_ = nullptr;  // the field whose text code is writing right now
    bool closed_ = false;
};

}  // namespace pushdesk
