// The window's one notification-area icon and what its clicks mean.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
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
    // The menu the icon opens on a right click, now and whenever it is shown again; its
    // clicks keep their meaning.
    void set_menu(QMenu* menu);
    bool shown() const { return icon_ != nullptr; }
    const QSystemTrayIcon* icon() const { return icon_.get(); }
    std::string tip() const;  // "" without an icon
    // A message from the icon, when one is shown (a notification area shows it by the
    // icon); says notified() either way, so tests without a notification area see it.
    void notify(const QString& title, const QString& text);

    // Kinds: 1 left release, 2 left double click, 3 right release / context key; 0 for
    // activity that raises no event.
    static int kind_of(QSystemTrayIcon::ActivationReason reason);

  signals:
    void activated(int kind);
    void notified(const QString& title, const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void on_activated(QSystemTrayIcon::ActivationReason reason);
    // On an X11 notification area Qt draws the icon in a widget of its own and reports
    // the press of the left button as the click; the release is taken from that widget.
    bool left_press_pending_ = false;

    QPointer<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    // The icon may be reporting the very click that removes it: it is deleted later,
    // with the next removal or with this object.
    std::unique_ptr<QSystemTrayIcon> retired_;
};

}  // namespace pushdesk
