/*
 * Carries integer messages to a QObject through Qt's event queue, as events of one type registered
 * at run time.
 */
#include "halvue/platform/post_message.h"

#include <QCoreApplication>

namespace halvue::platform {

MessageEvent::MessageEvent(int msg, intptr_t wParam, intptr_t lParam)
    : QEvent(eventType()), msg_(msg), wParam_(wParam), lParam_(lParam) {}

QEvent::Type MessageEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool PostMessage(QObject* receiver, int msg, intptr_t wParam, intptr_t lParam) {
    if (receiver == nullptr || QCoreApplication::instance() == nullptr)
        return false;
    // The event must come from new: Qt's queue takes ownership and deletes it after delivery.
    QCoreApplication::postEvent(receiver, new MessageEvent(msg, wParam, lParam));
    return true;
}

}  // namespace halvue::platform
