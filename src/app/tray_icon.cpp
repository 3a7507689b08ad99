#include "app/tray_icon.h"

#include "app/qt_text.h"

namespace pushdesk {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::set(const QIcon& image, const std::string& tip) {
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(image);
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (const int kind = kind_of(reason); kind != 0) emit activated(kind);
                });
        icon_->setToolTip(from_cp936(tip));
        icon_->show();
        return;
    }
    icon_->setIcon(image);
    icon_->setToolTip(from_cp936(tip));
}

void TrayIcon::remove() {
    if (!icon_) return;
    icon_->hide();
    retired_ = std::move(icon_);
}

std::string TrayIcon::tip() const {
    return icon_ ? to_cp936(icon_->toolTip()) : "";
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
