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
    return generic >= 0 ? generic : LensNumberForModel(entry.modelCode);
}

void ApplyFittedCircle(dwrpContext* renderer, const FittedCircle& circle, int width, int height) {
    if (renderer == nullptr || !circle.valid() || width < 1 || height < 1)
        return;
    // The camera may stream another resolution than the frame the circle was fitted on.
    const float sx = static_cast<float>(width) / static_cast<float>(circle.frameWidth);
    const float sy = static_cast<float>(height) / static_cast<float>(circle.frameHeight);
    const float sr = static_cast<float>(std::min(width, height)) /
                     static_cast<float>(std::min(circle.frameWidth, circle.frameHeight));
    dwrpSetImageCircle(renderer, circle.cx * sx, circle.cy * sy, circle.radius * sr);
}

std::shared_ptr<PanelFrame> MakeBgrxFrame(std::vector<uint8_t> pixels, int width, int height) {
    auto held = std::make_shared<std::vector<uint8_t>>(std::move(pixels));
    auto frame = std::make_shared<PanelFrame>();
    frame->layout = kPanelImageLayout;
    frame->width = width;
    frame->height = height;
    frame->planes[0] = held->data();
    frame->pitches[0] = width * 4;
    frame->owner = std::move(held);
    return frame;
}

PanelCore::PanelCore(int index_) : index(index_), http_(std::make_shared<HttpClient>()) {
    http_->UseOwnCancelFlag();
}

PanelCore::~PanelCore() = default;

void PanelCore::setEvents(PanelEvents* events) {
    std::lock_guard lock(eventsLock_);
    events_ = events;
}

void PanelCore::attachRenderer(dwrpContext* context) {
    std::lock_guard lock(renderLock);
    renderer.reset(context);
    lentFrame_.reset();
    render_.imageFormatWidth = 0;
    render_.imageFormatHeight = 0;
    render_.uploadedSequence = 0;
}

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

void PanelCore::setFrameTimes(const platform::SystemTime& time) {
    std::lock_guard lock(stateLock_);
    frameTime_ = time;
    playbackTime_ = time;
}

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
    stopRequested_.store(1);
    enterStopping();
    cancelHttp();
}

void PanelCore::markConnectPending() {
    connectPending_.store(1);
}

void PanelCore::clearConnectPending() {
    connectPending_.store(0);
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

void PanelCore::recordingStopped() {
    recordingOn_.store(0);
}

bool PanelCore::claimRecordingFrame() {
    int idle = 0;
    return recordingFrameBusy_.compare_exchange_strong(idle, 1);
}

void PanelCore::releaseRecordingFrame() {
    recordingFrameBusy_.store(0);
}

RendererAccess::RendererAccess(PanelCore& panel) : panel_(panel), lock_(panel.renderLock) {}

dwrpContext* RendererAccess::context() const {
    return panel_.renderer;
}

RendererState& RendererAccess::state() {
    return panel_.render_;
}

bool RendererAccess::uploadFrame(std::shared_ptr<const PanelFrame> frame) {
    return panel_.uploadFrame(std::move(frame));
}

RendererAccess PanelCore::lockRenderer() {
    return RendererAccess(*this);
}

PixelSize PanelCore::frameSize() const {
    std::lock_guard lock(frameLock);
    return {frameWidth, frameHeight};
}

std::shared_ptr<const PanelFrame> PanelCore::currentFrame() {
    std::lock_guard lock(frameLock);
    return frame_;
}

void PanelCore::ensureFrameBuffer(int width, int height, int layout) {
    {
        std::lock_guard lock(frameLock);
        if (width == frameWidth && height == frameHeight && layout == frameLayout_)
            return;
        frameWidth = width;
        frameHeight = height;
        frameLayout_ = layout;
    }
    const FittedCircle circle = cameraExtra().circle;
    std::lock_guard lock(renderLock);
    if (renderer != nullptr) {
        dwrpSetImageFormat(renderer, layout, width, height);
        ApplyFittedCircle(renderer, circle, width, height);
    }
    render_.imageFormatLayout = layout;
    render_.imageFormatWidth = width;
    render_.imageFormatHeight = height;
    render_.uploadedSequence = 0;
}

void PanelCore::storeFrame(std::shared_ptr<PanelFrame> frame) {
    ensureFrameBuffer(frame->width, frame->height, frame->layout);
    const std::shared_ptr<const PanelFrame> stored = frame;
    // Numbered once in the process: several panels may store the same frame, and each
    // renderer tells by the number whether it already holds it.
    static std::atomic<uint64_t> lastSequence{0};
    if (frame->sequence == 0)
        frame->sequence = lastSequence.fetch_add(1) + 1;
    {
        std::lock_guard lock(frameLock);
        frame_ = std::move(frame);
    }
    // The renderer takes the frame here and copies what its views read, on the stream's thread
    // while the decoded planes are still in its cache, so a paint on the GUI thread only samples.
    if (!uploadOnStore_.load())
        return;
    std::lock_guard lock(renderLock);
    uploadFrame(stored);
}

bool PanelCore::uploadFrame(std::shared_ptr<const PanelFrame> held) {
    if (renderer == nullptr || held == nullptr)
        return false;
    const PanelFrame& frame = *held;
    if (frame.sequence != 0 && frame.sequence == render_.uploadedSequence)
        return true;
    // A frame taken before a change of size is drawn in its own format; the next one puts the
    // new format back (the image circle scales both ways).
    if (frame.layout != render_.imageFormatLayout || frame.width != render_.imageFormatWidth ||
        frame.height != render_.imageFormatHeight) {
        if (dwrpSetImageFormat(renderer, frame.layout, frame.width, frame.height) == 0)
            return false;
        render_.imageFormatLayout = frame.layout;
        render_.imageFormatWidth = frame.width;
        render_.imageFormatHeight = frame.height;
    }
    const int fullRange = frame.fullRange ? 1 : 0;
    if (fullRange != render_.imageFullRange) {
        dwrpSetFullRangeYuv(renderer, fullRange);
        render_.imageFullRange = fullRange;
    }
    const void* planes[3] = {frame.planes[0], frame.planes[1], frame.planes[2]};
    render_.uploadedSequence = 0;
    // The decoder's planes are read where they lie; the renderer copies them only for the
    // draws that need a copy.
    const bool lend = dwrpColourClass(frame.layout) == 3;
    if ((lend ? dwrpSetImageRef(renderer, 0, planes, frame.pitches)
              : dwrpSetImage(renderer, 0, planes, frame.pitches)) == 0)
        return false;  // the renderer may still read the frame lent before: kept
    lentFrame_ = lend ? std::move(held) : nullptr;
    render_.uploadedSequence = frame.sequence;
    return true;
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
    return this->*which;
}

void PanelCore::stopRecording() {
    if (recordingOn_.load() == 0)
        return;
    if (auto stop = handler(&PanelCore::stopRecordingHandler_))
        stop(*this);
}

void PanelCore::runPendingSnapshot() {
    if (snapshotRequested_.load() == 0 || hasPicture_.load() == 0)
        return;
    if (auto snapshot = handler(&PanelCore::snapshotHandler_))
        snapshot(*this);
}

void PanelCore::frameStored(bool snapshotNow) {
    framesConverted_.fetch_add(1);
    hasPicture_.store(1);
    bool noticeCleared = false;
    {
        // A picture shown again: a notice about refused pictures no longer holds.
        std::lock_guard lock(statusLock_);
        noticeCleared = !notice_.empty();
        notice_.clear();
    }
    if (streamingSince_.load() == 0) {
        streamingSince_.store(PanelClock::now().time_since_epoch().count());
        setState(PanelState::kStreaming);
    } else if (noticeCleared) {
        postStateChanged();
    }
    if (snapshotNow)
        runPendingSnapshot();
    if (recordingOn_.load() != 0 && claimRecordingFrame()) {
        if (auto record = handler(&PanelCore::recordingHandler_))
            record(*this);
        else
            releaseRecordingFrame();
    }
    invalidate();
}

uint64_t PanelCore::beginSession() {
    std::lock_guard lock(sessionLock_);
    const uint64_t session = sessionNumber_.fetch_add(1) + 1;
    // Cleared only once the last session is no longer current, so a worker of it that is
    // still ending never sees its stop withdrawn.
    stopRequested_.store(0);
    hasPicture_.store(0);
    return session;
}

bool PanelCore::ifCurrent(uint64_t session, const std::function<void()>& fn) {
    std::lock_guard lock(sessionLock_);
    if (!isCurrent(session))
        return false;
    fn();
    return true;
}

void PanelCore::notifyStarted(uint64_t session) {
    std::lock_guard lock(sessionLock_);
    if (!isCurrent(session))
        return;
    connectPending_.store(0);
    std::lock_guard events(eventsLock_);
    if (events_ != nullptr)
        events_->sessionStarted(index);
}

void PanelCore::notifyEnded(uint64_t session, int result) {
    std::lock_guard lock(sessionLock_);
    if (!isCurrent(session))
        return;
    // An end nobody asked for is never reported as 0: the panel reconnects it, and the owner
    // must treat it as a failure (recordings go on in a new file) and keep Live/Stop as is.
    const int lParam = stopRequested_.load() != 0 ? 0 : (result == 0 ? kSessionOpenFailed : result);
    connectPending_.store(lParam == 0 ? 0 : 1);
    stopEndPosted_.store(lParam == 0 ? 1 : 0);
    std::lock_guard events(eventsLock_);
    if (events_ != nullptr)
        events_->sessionEnded(index, lParam);
}

void PanelCore::abandonSession(const std::function<void()>& reset) {
    std::lock_guard lock(sessionLock_);
    sessionNumber_.fetch_add(1);
    if (reset)
        reset();
}

void PanelCore::postSessionEnded(int lParam) {
    std::lock_guard events(eventsLock_);
    if (events_ != nullptr)
        events_->sessionEnded(index, lParam);
}

void PanelCore::invalidate() {
    std::lock_guard events(eventsLock_);
    if (events_ != nullptr)
        events_->invalidate();
}

void PanelCore::viewChanged() {
    std::lock_guard events(eventsLock_);
    if (events_ != nullptr)
        events_->viewChanged();
}

void PanelCore::postSnapshotResult(int wParam) {
    std::lock_guard events(eventsLock_);
    if (events_ != nullptr)
        events_->snapshotResult(wParam, index + 1);
}

}  // namespace halvue
