#include "app/accessibility.h"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/main_window.h"

namespace pushdesk {

namespace {

// A top-level widget reads as a client area (a "filler"); this one is the program's frame.
class WindowAccessible final : public QAccessibleWidget {
  public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
};

// Read-only and without actions: a screen reader announces the kind and offers no toggle.
class KindBoxAccessible final : public QAccessibleWidget {
  public:
    explicit KindBoxAccessible(QCheckBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return box()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = box()->isChecked();
        state.readOnly = true;
        state.focusable = false;
        return state;
    }
    QStringList actionNames() const override { return {}; }
    void doAction(const QString&) override {}

  private:
    const QCheckBox* box() const { return static_cast<const QCheckBox*>(widget()); }
};

QAccessibleInterface* accessible_kind(const QString&, QObject* object) {
    if (auto* window = qobject_cast<MainWindow*>(object)) return new WindowAccessible(window);
    if (auto* box = qobject_cast<KindBox*>(object)) return new KindBoxAccessible(box);
    return nullptr;
}

}  // namespace

void install_accessible_kinds() {
    static const bool installed = [] {
        QAccessible::installFactory(accessible_kind);
        return true;
    }();
    (void)installed;
}

KindBox::KindBox(QWidget* parent) : QCheckBox(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Space would toggle a check box even without the focus, when sent to it directly.
void KindBox::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
}

void KindBox::keyReleaseEvent(QKeyEvent* event) {
    QWidget::keyReleaseEvent(event);
}

void describe_controls(MainWindow& w) {
    const auto name = [](QWidget* control, const char* text) {
        control->setAccessibleName(QString::fromUtf8(text));
    };
    // One label (标签4) stands beside both login fields; the interval field sits inside
    // the gap of 标签2.
    name(w.编辑框_用户名, "用户名");
    name(w.编辑框_密码, "密码");
    name(w.编辑框2, "aid");
    name(w.编辑框1, "每…分钟一条");
    name(w.编辑框3, "砚田网址");
    name(w.超级列表框1, "发帖列表");
    // Captions spaced out for the eye read better without the blanks.
    name(w.按钮_登录, "登录");
    name(w.分组框1, "登录");
    name(w.分组框2, "功能");
    name(&w, "澜舟讯桥 推送台");
    // Captions laid out over several lines are said as one line.
    for (QLabel* caption : {w.标签4, w.标签6, w.标签2}) {
        caption->setAccessibleName(caption->text().simplified());
    }
    const auto describe = [](QWidget* control, const char* text) {
        control->setAccessibleDescription(QString::fromUtf8(text));
    };
    describe(w.标签5, "登录状态");
    describe(w.标签3, "倒计时");
    describe(w.标签_当前版本, "当前版本");
    describe(w.标签_最新版本, "最新版本");
    describe(w.标签_版本信息, "版本信息");

    // Tab follows the work: sign in, set up, import and send, then the list and the footer.
    const QList<QWidget*> order{w.编辑框_用户名, w.编辑框_密码, w.选择框_保存密码, w.按钮_登录,
                                w.编辑框2,       w.编辑框1,     w.按钮_保存配置,   w.按钮_导入数据,
                                w.按钮_开始发送, w.超级列表框1, w.编辑框3,         w.按钮_隐藏软件,
                                w.按钮_退出程序};
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace pushdesk
