// Posting numbered messages to Qt objects from any thread. Part of halvue_platform_qt
// (links Qt6::Core); the message numbers themselves are in messages.h.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>

#include "halvue/platform/messages.h"

namespace halvue::platform {

// A queued message: number and two values, delivered to the receiver's event().
// Owned by Qt's event queue once posted.
class MessageEvent : public QEvent {
public:
    MessageEvent(int msg, intptr_t wParam, intptr_t lParam);

    // The event type every MessageEvent carries, registered once. Thread-safe.
    static QEvent::Type eventType();

    int msg() const { return msg_; }
    intptr_t wParam() const { return wParam_; }
    intptr_t lParam() const { return lParam_; }

private:
    int msg_;
    intptr_t wParam_;
    intptr_t lParam_;
};

// Queues a message for `receiver`; it is delivered in the receiver's thread, after the events
// already queued. Safe from any thread; the caller must guarantee that `receiver` is alive at
// the time of the call (Qt drops queued events of an object that is destroyed later).
// Returns false when receiver is null or no QCoreApplication exists.
bool PostMessage(QObject* receiver, int msg, intptr_t wParam, intptr_t lParam);

// In event(): the message carried by `event`, or null when it is not one. No ownership.
inline const MessageEvent* AsMessage(const QEvent* event) {
    if (event == nullptr || event->type() != MessageEvent::eventType())
        return nullptr;
    return static_cast<const MessageEvent*>(event);
}

}  // namespace halvue::platform
