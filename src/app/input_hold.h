// Holds the user's input while an exchange runs and hands it on in order afterwards, so a
// click made meanwhile takes effect after the handler that is waiting, as if the window
// had been busy. Only the way out passes at once: the window's close button and a click
// on its exit button.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>

class QAbstractButton;
class QWidget;

namespace pushdesk {

class InputHold final : public QObject {
  public:
    // Watches every object of the application from now on.
    InputHold(QWidget& window, QAbstractButton& exit_button);
    ~InputHold() override;

    // An exchange begins or ends. Held input is handed on, one event per pass of the
    // event loop, once no exchange runs.
    void begin();
    void end();
    // The window is going away: what was held is dropped.
    void discard();

    bool holding() const { return holding_ > 0; }
    std::size_t held() const { return held_.size(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    bool on_exit_button(const QWidget* widget) const;
    bool is_handed_on(const QEvent* event) const;
    bool is_way_out(QObject* watched, QEvent* event);
    void post_release();

    QWidget& window_;
    QAbstractButton& exit_button_;
    std::deque<Held> held_;
    int holding_ = 0;
    bool release_posted_ = false;
    Qt::MouseButtons passing_buttons_;  // pressed on the exit button, let through
    const QEvent* handing_on_ = nullptr;
};

}  // namespace pushdesk
