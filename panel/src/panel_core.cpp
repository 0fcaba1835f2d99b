/*
 * Ties a panel's parts together and keeps the flags, times and hooks that the owner thread shares
 * with stream workers. The owner raises requests through atomics; a worker acts on them in
 * frameStored(), once per stored frame. Changes made on behalf of a session go through the
 * session's currency check.
 */
#include "halvue/panel_core.h"

#include <algorithm>
#include <utility>

namespace halvue {

int LensNumberForModel(int modelCode) {
    switch (modelCode) {
        case 1:
            return 1;
        case 3:
            return 4;
        case 5:
            return 15;
        case 21:
            return 14;
        default:
            return 2;
    }
}

int LensNumberForCamera(const Camera& entry, const CameraExtra& extra) {
    const int generic = GenericLensNumber(entry, extra);
    // A negative generic number means the model decides: model code 3 then gives lens 4, and an
    // unlisted code gives 2.
    return generic >= 0 ? generic : LensNumberForModel(entry.modelCode);
}

// The circle callback takes the camera lock, so the frame store calls it between releasing its
// frame lock and taking its render lock.
PanelCore::PanelCore(int index_)
    : index(index_),
      notifier_(index_),
      http_(std::make_shared<HttpClient>()),
      session_(notifier_),
      frames_([this] { return cameraExtra().circle; }) {
    http_->UseOwnCancelFlag();
}

PanelCore::~PanelCore() = default;

void PanelCore::setPlaybackTime(const platform::SystemTime& time) {
    std::lock_guard lock(stateLock_);
    playbackTime_ = time;
}

platform::SystemTime PanelCore::playbackTime() const {
    std::lock_guard lock(stateLock_);
    return playbackTime_;
}

platform::SystemTime PanelCore::frameTime() const {
    std::lock_guard lock(stateLock_);
    return frameTime_;
}

// Moves the playback start along with the frame shown, so a later start resumes from there.
void PanelCore::setFrameTimes(const platform::SystemTime& time) {
    std::lock_guard lock(stateLock_);
    frameTime_ = time;
    playbackTime_ = time;
}

// Swaps the pointer and leaves the old client untouched: a session holding a share keeps its
// client, cancelled or not.
void PanelCore::resetHttp() {
    http_ = std::make_shared<HttpClient>();
    http_->UseOwnCancelFlag();
}

void PanelCore::cancelHttp() {
    // Sticky: a probe sequence must not clear a stop with its next request.
    if (http_)
        http_->Abort();
}

void PanelCore::setViewSize(int width, int height) {
    viewWidth_.store(width);
    viewHeight_.store(height);
}

void PanelCore::requestStop() {
    // Stop is recorded before the abort, so a worker whose request is cut short finds it already
    // set.
    session_.requestStop();
    cancelHttp();
}

void PanelCore::requestSnapshot() {
    snapshotRequested_.store(1);
}

void PanelCore::clearSnapshotRequest() {
    snapshotRequested_.store(0);
}

void PanelCore::beginDrag() {
    dragActive_.store(1);
}

void PanelCore::endDrag() {
    dragActive_.store(0);
}

void PanelCore::setPlaybackSpeed(PlaybackSpeed speed) {
    forwardSpeed_.store(speed.forward);
    backwardSpeed_.store(speed.backward);
    // Half is bit 1 and reverse bit 2, so both together store 3, which playbackSpeed() unpacks.
    speedFlags_.store((speed.half ? 1 : 0) | (speed.reverse ? 2 : 0));
}

void PanelCore::setRecordingMode(int mode) {
    recordingMode_.store(mode);
}

void PanelCore::armRecordingTimer() {
    recordingTimerArmed_.store(1);
}

void PanelCore::disarmRecordingTimer() {
    recordingTimerArmed_.store(0);
}

void PanelCore::recordingStarted() {
    recordingOn_.store(1);
    recordingTimerArmed_.store(1);
}

// Leaves the timer armed; only disarmRecordingTimer() clears that flag.
void PanelCore::recordingStopped() {
    recordingOn_.store(0);
}

bool PanelCore::claimRecordingFrame() {
    int idle = 0;
    // Test and set in one step, so of two threads claiming at once only one gets true.
    return recordingFrameBusy_.compare_exchange_strong(idle, 1);
}

void PanelCore::releaseRecordingFrame() {
    recordingFrameBusy_.store(0);
}

void PanelCore::setSnapshotHandler(std::function<void(PanelCore&)> handler) {
    std::lock_guard lock(hooksLock_);
    snapshotHandler_ = std::move(handler);
}

void PanelCore::setRecordingHandler(std::function<void(PanelCore&)> handler) {
    std::lock_guard lock(hooksLock_);
    recordingHandler_ = std::move(handler);
}

void PanelCore::setStopRecordingHandler(std::function<void(PanelCore&)> handler) {
    std::lock_guard lock(hooksLock_);
    stopRecordingHandler_ = std::move(handler);
}

std::function<void(PanelCore&)> PanelCore::handler(
    std::function<void(PanelCore&)> PanelCore::*which) {
    std::lock_guard lock(hooksLock_);
    // Returns a copy, so the hook runs after the lock is released and may itself set hooks.
    return this->*which;
}

void PanelCore::stopRecording() {
    // The flag is only read here; recordingStopped() is what clears it.
    if (recordingOn_.load() == 0)
        return;
    if (auto stop = handler(&PanelCore::stopRecordingHandler_))
        stop(*this);
}

void PanelCore::runPendingSnapshot() {
    // Without a picture the request stays set and is tried again with a later frame.
    if (snapshotRequested_.load() == 0 || !session_.hasPicture())
        return;
    if (auto snapshot = handler(&PanelCore::snapshotHandler_))
        snapshot(*this);
}

void PanelCore::frameStored(bool snapshotNow) {
    framesConverted_.fetch_add(1);
    // Must precede the snapshot, which is skipped while the session has no picture; otherwise a
    // request waiting for the first frame would miss it.
    session_.pictureShown();
    if (snapshotNow)
        runPendingSnapshot();
    // While the last frame is still being captured the claim fails and this one is left out of the
    // recording, not queued.
    if (recordingOn_.load() != 0 && claimRecordingFrame()) {
        if (auto record = handler(&PanelCore::recordingHandler_))
            record(*this);
        else
            releaseRecordingFrame();
    }
    notifier_.invalidate();
}

bool PanelCore::beginPlayback(uint64_t session, const std::string& identifier) {
    // The check and the changes go together, so a session that was replaced cannot reset the path
    // or speed of its successor.
    return session_.ifCurrent(session, [&] {
        setStreamPath(identifier);
        forwardSpeed_.store(1);
        backwardSpeed_.store(1);
        speedFlags_.store(0);
        dragActive_.store(0);
    });
}

// Unlike beginPlayback(), keeps the stream path and a drag in progress.
void PanelCore::resetPlaybackSpeed(uint64_t session) {
    session_.ifCurrent(session, [&] {
        forwardSpeed_.store(1);
        backwardSpeed_.store(1);
        speedFlags_.store(0);
    });
}

}  // namespace halvue
