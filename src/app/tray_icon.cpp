/*
 * Wraps one QSystemTrayIcon, created on the first set and kept across later calls, and turns its
 * activations into kinds 1 to 3 of activated(). An application-wide event filter watches Qt's
 * embedded X11 tray widget so that a left click there is reported on release. Meanwhile
 * on_activated drops the press-time Trigger that would duplicate that click.
 */
#include "app/tray_icon.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include "app/qt_text.h"

namespace pushdesk {

namespace {

// Qt's own widget for an icon embedded in an X11 notification area.
bool is_embedded_tray_widget(QObject* object) {
    return object->isWidgetType() &&
           qstrcmp(object->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

}  // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
    // The whole application is filtered because the embedded tray widget is Qt's own and cannot be
    // reached from here.
    QCoreApplication::instance()->installEventFilter(this);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::set(const QIcon& image, const std::string& tip) {
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(image);
        connect(icon_.get(), &QSystemTrayIcon::activated, this, &TrayIcon::on_activated);
        icon_->setToolTip(from_cp936(tip));
        // A menu given before the icon existed is attached now; QPointer makes a deleted menu read
        // as null.
        if (menu_) icon_->setContextMenu(menu_);
        icon_->show();
        return;
    }
    icon_->setIcon(image);
    icon_->setToolTip(from_cp936(tip));
}

void TrayIcon::remove() {
    if (!icon_) return;
    icon_->hide();
    // Moving into retired_ deletes the icon retired before, if any.
    retired_ = std::move(icon_);
}

void TrayIcon::set_menu(QMenu* menu) {
    menu_ = menu;
    if (icon_) icon_->setContextMenu(menu);
}

std::string TrayIcon::tip() const {
    return icon_ ? to_cp936(icon_->toolTip()) : "";
}

void TrayIcon::notify(const QString& title, const QString& text) {
    if (icon_) icon_->showMessage(title, text, QSystemTrayIcon::Information);
    emit notified(title, text);
}

void TrayIcon::on_activated(QSystemTrayIcon::ActivationReason reason) {
    // A click reported on the press waits for its release (see eventFilter). Other
    // notification areas report the click as it is done, and it counts as the release.
    if (reason == QSystemTrayIcon::Trigger && left_press_pending_) return;
    if (const int kind = kind_of(reason); kind != 0) emit activated(kind);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        is_embedded_tray_widget(watched)) {
        if (type == QEvent::MouseButtonPress) {
            left_press_pending_ = true;
        } else if (left_press_pending_) {
            left_press_pending_ = false;
            if (icon_) emit activated(1);
        }
    }
    // Returning false lets the tray widget still get every event this filter looks at.
    return false;
}

int TrayIcon::kind_of(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return 1;
        case QSystemTrayIcon::DoubleClick:
            return 2;
        case QSystemTrayIcon::Context:
            return 3;
        default:
            return 0;
    }
}

}  // namespace pushdesk
