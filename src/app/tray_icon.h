// The window's one notification-area icon and what its clicks mean.
#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <string>

namespace pushdesk {

class TrayIcon final : public QObject {
    Q_OBJECT

  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Adds the icon, or gives the one shown a new image and tip.
    void set(const QIcon& image, const std::string& tip);
    // Takes the icon away; nothing happens when none is shown.
    void remove();
    bool shown() const { return icon_ != nullptr; }
    const QSystemTrayIcon* icon() const { return icon_.get(); }
    std::string tip() const;  // "" without an icon

    // Kinds: 1 left release, 2 left double click, 3 right release / context key; 0 for
    // activity that raises no event.
    static int kind_of(QSystemTrayIcon::ActivationReason reason);

  signals:
    void activated(int kind);

  private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    // The icon may be reporting the very click that removes it: it is deleted later,
    // with the next removal or with this object.
    std::unique_ptr<QSystemTrayIcon> retired_;
};

}  // namespace pushdesk
