/*
 * Passes the events of one panel's live session on to that panel under the session's number, and
 * supplies the wall clock for packet stamps. When a session ends its stream is closed first, and
 * the end notification follows only after any hold for a failure.
 */
#include "live_target.h"

#include <chrono>

#include "media.h"

namespace halvue::stream {

void HoldFailure(const CameraTarget& camera, int result, const SessionTimings& timings,
                 const std::function<bool()>& stop) {
    if (result != kSessionStopped && camera.type == kCameraTypeNvrE &&
        (camera.model == 11 || camera.model == 12)) {
        PauseFor(timings.failureHold, stop);
    }
}

int64_t WallMicrosNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void PanelLiveTarget::opened() {
    panel_->session().streamOpened(session_, SessionKind::kLive);
    panel_->session().notifyStarted(session_);
}

void PanelLiveTarget::failure(PanelFailure failure, int httpStatus) {
    panel_->session().noteFailure(session_, failure, httpStatus);
}

void PanelLiveTarget::notice(std::string text) {
    panel_->session().setNotice(session_, std::move(text));
}

void PanelLiveTarget::betweenReads() {
    panel_->runPendingSnapshot();
}

void PanelLiveTarget::frame(std::shared_ptr<PanelFrame> frame, bool snapshotNow) {
    // A session that has been replaced must not overwrite its successor's picture, so its late
    // frames are dropped before the store and the snapshot.
    if (!panel_->session().isCurrent(session_))
        return;
    panel_->frames().storeFrame(std::move(frame));
    panel_->frameStored(snapshotNow);
}

void PanelLiveTarget::ended(int result) {
    panel_->session().streamEnded(session_, SessionKind::kLive);
    ReportEnd(*panel_, session_, result, timings_);
}

}  // namespace halvue::stream
