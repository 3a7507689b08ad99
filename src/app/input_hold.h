// Holds the user's input while an exchange runs and hands it on in order afterwards, so a
// click made meanwhile takes effect after the handler that is waiting, as if the window
// had been busy. Only the way out passes at once: the window's close button and a click
// on its exit button.
//
// What is held is what the user meant, not the raw events: a press and release on a
// button is "this button was clicked", other mouse input goes to the widget it was aimed
// at, in that widget's coordinates. Replayed raw to the window, a click would be placed
// again by wherever the pointer is by then, and is lost once it has moved or the window
// was unmapped meanwhile. Keys are handed to whatever has the focus when their turn
// comes, which the clicks before them have set.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <deque>
#include <memory>

class QAbstractButton;
class QMouseEvent;
class QWidget;

namespace pushdesk {

class InputHold final : public QObject {
  public:
    // Watches every object of the application from now on.
    InputHold(QWidget& window, QAbstractButton& exit_button);
    ~InputHold() override;

    // An exchange begins or ends. Held input is handed on, one piece per pass of the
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
    // One piece of held input: a click on `target` (a button) when `event` is empty,
    // otherwise `event` for `target`.
    struct Held {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
    };
    // The widget a held press went to: the rest of that press goes there too, as the
    // toolkit's own mouse grab would send it.
    struct Press {
        QPointer<QWidget> widget;
        QPointer<QAbstractButton> button;  // set when the press was a click begun on it
        Qt::MouseButton mouse_button = Qt::NoButton;
    };

    bool capturing() const;
    bool on_exit_button(const QWidget* widget) const;
    bool is_handed_on(const QEvent* event) const;
    bool is_way_out(QObject* watched, QEvent* event);
    void hold_mouse(QObject* watched, const QMouseEvent& event);
    void hold_aimed(QObject* watched, QEvent* event);
    void post_release();
    void hand_on(Held& next);

    QWidget& window_;
    QAbstractButton& exit_button_;
    std::deque<Held> held_;
    Press press_;
    int holding_ = 0;
    bool release_posted_ = false;
    Qt::MouseButtons passing_buttons_;  // pressed on the exit button, let through
    const QEvent* handing_on_ = nullptr;
};

}  // namespace pushdesk
