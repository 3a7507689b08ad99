#include "app/input_hold.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace pushdesk {

namespace {

const QEvent::Type release_type = static_cast<QEvent::Type>(QEvent::registerEventType());

bool is_mouse(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

// What the user does to the program. The platform delivers it as spontaneous events; an
// input method may deliver its text from code.
bool is_user_input(const QEvent* event) {
    switch (event->type()) {
        case QEvent::InputMethod:
            return true;
        case QEvent::MouseMove:
            // Hovering changes nothing; a drag with a button down does.
            return event->spontaneous() &&
                   static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Close:
            return event->spontaneous();
        default:
            return false;
    }
}

bool is_drag(QEvent::Type type) {
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

// Where a mouse event points: the widget under it, the top-level widget and the place in
// that top-level widget. Empty for a surface that is not a widget's.
struct Aim {
    QWidget* widget = nullptr;
    QWidget* top = nullptr;
    QPoint at;
};

Aim aim_of(QObject* watched, QPointF position) {
    if (watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* top = widget->window();
        return {widget, top, widget->mapTo(top, position.toPoint())};
    }
    const auto* surface = qobject_cast<QWindow*>(watched);
    if (surface == nullptr) return {};
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() != surface) continue;
        const QPoint at = position.toPoint();
        QWidget* child = top->childAt(at);
        return {child != nullptr ? child : top, top, at};
    }
    return {};
}

// The place of `aim` in `widget`, which may lie in another window than the one aimed at.
QPointF place_in(const QWidget* widget, const Aim& aim) {
    if (widget->window() == aim.top) return widget->mapFrom(aim.top, aim.at);
    return widget->mapFromGlobal(aim.top->mapToGlobal(aim.at));
}

std::unique_ptr<QEvent> mouse_for(const QWidget* widget, const QMouseEvent& event, const Aim& aim) {
    const QPointF local = place_in(widget, aim);
    auto copy = std::make_unique<QMouseEvent>(
        event.type(), local, widget->mapTo(widget->window(), local), event.globalPosition(),
        event.button(), event.buttons(), event.modifiers(), event.pointingDevice());
    copy->setTimestamp(event.timestamp());
    return copy;
}

// Whether a press or release at `place` falls on `button` as the button itself judges it
// (a check box only on its box and caption).
bool hits(const QAbstractButton* button, QPoint place) {
    struct Judge : QAbstractButton {
        static bool hits(const QAbstractButton* button, QPoint place) {
            return (button->*&Judge::hitButton)(place);
        }
    };
    return Judge::hits(button, place);
}

// The button a left press at `aim` would click, if any.
QAbstractButton* button_at(const Aim& aim) {
    for (QWidget* widget = aim.widget; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            return hits(button, place_in(button, aim).toPoint()) ? button : nullptr;
        }
        if (widget->isWindow()) break;
    }
    return nullptr;
}

// A press gives the focus as the toolkit gives it to a spontaneous press: to the first
// widget from the one pressed upwards that takes the focus by a click.
void give_click_focus(QWidget* pressed) {
    for (QWidget* widget = pressed; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            widget->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (widget->isWindow()) return;
    }
}

}  // namespace

InputHold::InputHold(QWidget& window, QAbstractButton& exit_button)
    : window_(window), exit_button_(exit_button) {
    QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void InputHold::begin() {
    ++holding_;
}

void InputHold::end() {
    if (holding_ > 0) --holding_;
    if (holding_ == 0 && !held_.empty()) post_release();
}

void InputHold::discard() {
    held_.clear();
    press_ = {};
}

bool InputHold::capturing() const {
    // A press held during the exchange keeps its release (and its drag) in the hold.
    return holding_ > 0 || !held_.empty() || !press_.widget.isNull();
}

void InputHold::post_release() {
    if (release_posted_) return;
    release_posted_ = true;
    QCoreApplication::postEvent(this, new QEvent(release_type));
}

bool InputHold::on_exit_button(const QWidget* widget) const {
    return widget != nullptr && (widget == &exit_button_ || exit_button_.isAncestorOf(widget));
}

bool InputHold::is_way_out(QObject* watched, QEvent* event) {
    QWindow* const handle = window_.windowHandle();
    const QEvent::Type type = event->type();
    if (type == QEvent::Close) return watched == &window_ || (handle && watched == handle);

    if (is_mouse(type)) {
        // Sent to a widget: it is meant for that widget alone.
        if (watched->isWidgetType()) return on_exit_button(static_cast<QWidget*>(watched));
        if (handle == nullptr || watched != handle) return false;
        // Sent to the window: the press decides by the widget under it, and the rest of a
        // press that went through goes through with it.
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            const QPoint at = window_.mapFromGlobal(mouse->globalPosition().toPoint());
            if (!on_exit_button(window_.childAt(at))) return false;
            passing_buttons_ |= mouse->button();
            return true;
        }
        if (passing_buttons_ == Qt::NoButton) return false;
        if (type == QEvent::MouseButtonRelease) passing_buttons_ &= ~mouse->button();
        return true;
    }

    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        return key->key() == Qt::Key_Space && QApplication::focusWidget() == &exit_button_;
    }
    return false;
}

bool InputHold::is_handed_on(const QEvent* event) const {
    if (handing_on_ == nullptr) return false;
    if (event == handing_on_) return true;
    // The window passes a mouse event on to the widget under it as a copy of its own.
    if (!handing_on_->isInputEvent() || !event->isInputEvent()) return false;
    return event->type() == handing_on_->type() &&
           static_cast<const QInputEvent*>(event)->timestamp() ==
               static_cast<const QInputEvent*>(handing_on_)->timestamp();
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
    if (!capturing() || is_handed_on(event)) return false;
    // A drop cannot wait for later: it is refused while the window is busy.
    if (is_drag(event->type())) {
        if (holding_ == 0) return false;
        event->ignore();
        return true;
    }
    if (!is_user_input(event) || is_way_out(watched, event)) return false;
    // Input that arrives while earlier input is still being handed on queues behind it.
    const std::size_t before = held_.size();
    if (is_mouse(event->type())) {
        hold_mouse(watched, *static_cast<QMouseEvent*>(event));
    } else if (event->type() == QEvent::Wheel) {
        hold_aimed(watched, event);
    } else {
        held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
    }
    if (holding_ == 0 && held_.size() > before) post_release();
    event->accept();
    return true;
}

void InputHold::hold_mouse(QObject* watched, const QMouseEvent& event) {
    const Aim aim = aim_of(watched, event.position());
    const QEvent::Type type = event.type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (press && press_.widget.isNull() && aim.widget != nullptr) {
        press_.widget = aim.widget;
        press_.mouse_button = event.button();
        if (event.button() == Qt::LeftButton) press_.button = button_at(aim);
    }
    QWidget* const grabber = press_.widget.data();
    if (grabber == nullptr || aim.top == nullptr) {
        // Pressed before the hold began: the toolkit's grab knows where the rest goes.
        held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event.clone())});
        return;
    }
    if (press_.button.isNull()) {
        held_.push_back({QPointer<QObject>(grabber), mouse_for(grabber, event, aim)});
    } else if (type == QEvent::MouseButtonRelease && event.button() == press_.mouse_button &&
               hits(press_.button, place_in(press_.button, aim).toPoint())) {
        held_.push_back({QPointer<QObject>(press_.button.data()), nullptr});
    }
    if (type == QEvent::MouseButtonRelease && event.buttons() == Qt::NoButton) press_ = {};
}

void InputHold::hold_aimed(QObject* watched, QEvent* event) {
    const auto* wheel = static_cast<const QWheelEvent*>(event);
    const Aim aim = aim_of(watched, wheel->position());
    if (aim.widget == nullptr) {
        held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
        return;
    }
    const QPointF local = place_in(aim.widget, aim);
    auto copy = std::make_unique<QWheelEvent>(local, wheel->globalPosition(), wheel->pixelDelta(),
                                              wheel->angleDelta(), wheel->buttons(),
                                              wheel->modifiers(), wheel->phase(), wheel->inverted(),
                                              wheel->source(), wheel->pointingDevice());
    copy->setTimestamp(wheel->timestamp());
    held_.push_back({QPointer<QObject>(aim.widget), std::move(copy)});
}

void InputHold::customEvent(QEvent* event) {
    if (event->type() != release_type) return;
    release_posted_ = false;
    if (holding_ > 0 || held_.empty()) return;
    Held next = std::move(held_.front());
    held_.pop_front();
    // The next one goes from the next pass, so that a handler which waits in a loop of
    // its own (a countdown) still gets the input that follows, as it would have.
    if (!held_.empty()) post_release();
    hand_on(next);
}

void InputHold::hand_on(Held& next) {
    QObject* const target = next.target.data();
    if (target == nullptr) return;
    if (!next.event) {
        auto* button = static_cast<QAbstractButton*>(target);
        give_click_focus(button);
        button->click();
        return;
    }
    const QEvent::Type type = next.event->type();
    if (target->isWidgetType() &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)) {
        give_click_focus(static_cast<QWidget*>(target));
    }
    const QEvent* const outer = handing_on_;
    handing_on_ = next.event.get();
    QCoreApplication::sendEvent(target, next.event.get());
    handing_on_ = outer;
}

}  // namespace pushdesk
