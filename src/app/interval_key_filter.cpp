#include "app/interval_key_filter.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace pushdesk {

namespace {

bool is_interval_key(QChar c) {
    return c == u'-' || (c >= u'0' && c <= u'9');
}

}  // namespace

bool IntervalKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // Typed characters other than "-" and the digits are dropped; control keys,
    // shortcuts and pasting pass untouched.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Alt and Ctrl+Alt (AltGr) still type their character into a line edit.
        const bool shortcut =
            (key->modifiers() & Qt::ControlModifier) && !(key->modifiers() & Qt::AltModifier);
        if (!shortcut && !text.isEmpty() && text.front().unicode() >= 0x20 &&
            text.front().unicode() != 0x7F && !is_interval_key(text.front())) {
            return true;
        }
    } else if (event->type() == QEvent::InputMethod) {
        auto* input = static_cast<QInputMethodEvent*>(event);
        for (QChar c : input->commitString()) {
            if (!is_interval_key(c)) {
                input->setCommitString(QString());
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace pushdesk
