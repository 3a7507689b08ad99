#include "app/input_hold.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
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
    if ((holding_ == 0 && held_.empty()) || is_handed_on(event)) return false;
    // A drop cannot wait for later: it is refused while the window is busy.
    if (is_drag(event->type())) {
        if (holding_ == 0) return false;
        event->ignore();
        return true;
    }
    if (!is_user_input(event) || is_way_out(watched, event)) return false;
    // Input that arrives while earlier input is still being handed on queues behind it.
    held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
    event->accept();
    return true;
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
    if (next.receiver.isNull()) return;
    const QEvent* const outer = handing_on_;
    handing_on_ = next.event.get();
    QCoreApplication::sendEvent(next.receiver.data(), next.event.get());
    handing_on_ = outer;
}

}  // namespace pushdesk
