/*
 * Passes a panel's events to its one receiver, on the thread that reports them. The lock is held
 * for the whole call, so a receiver that is slow to return holds up other threads' events and
 * setReceiver(). With no receiver set, an event is dropped and not kept for a later one.
 */
#include "halvue/panel/events.h"

#include <utility>

namespace halvue {

// Waits for a call running on another thread to return, so afterwards the owner may destroy the
// old receiver.
void PanelNotifier::setReceiver(PanelEvents* events) {
    std::lock_guard lock(lock_);
    events_ = events;
}

void PanelNotifier::sessionStarted() {
    std::lock_guard lock(lock_);
    if (events_ != nullptr)
        events_->sessionStarted(SessionStarted{panel_});
}

void PanelNotifier::sessionEnded(SessionResult result, PanelFailure reason) {
    std::lock_guard lock(lock_);
    if (events_ != nullptr)
        events_->sessionEnded(SessionEnded{panel_, result, reason});
}

void PanelNotifier::invalidate() {
    std::lock_guard lock(lock_);
    if (events_ != nullptr)
        events_->invalidate();
}

void PanelNotifier::viewChanged() {
    std::lock_guard lock(lock_);
    if (events_ != nullptr)
        events_->viewChanged();
}

void PanelNotifier::stateChanged() {
    std::lock_guard lock(lock_);
    if (events_ != nullptr)
        events_->stateChanged(panel_);
}

void PanelNotifier::snapshotSaved(std::string path) {
    std::lock_guard lock(lock_);
    if (events_ != nullptr)
        events_->snapshotSaved(SnapshotSaved{panel_, std::move(path)});
}

void PanelNotifier::snapshotFailed(std::string reason) {
    std::lock_guard lock(lock_);
    if (events_ != nullptr)
        events_->snapshotFailed(SnapshotFailed{panel_, std::move(reason)});
}

}  // namespace halvue
