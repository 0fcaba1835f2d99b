#include "halvue/panel_core.h"

#include <utility>

namespace halvue {

namespace {
// The panel keeps its texts at most 49 bytes, the width of the old fixed fields.
constexpr size_t kTextCapacity = 50;

template <size_t N>
std::string shortText(const char16_t (&field)[N]) {
    char buffer[kTextCapacity];
    platform::CopyToBuffer(buffer, platform::FieldToUtf8(field));
    return buffer;
}
}  // namespace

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

PanelCore::PanelCore(int index_)
    : index(index_),
      http(std::make_shared<HttpClient>()),
      frame(static_cast<size_t>(kInitialFrameWidth) * kInitialFrameHeight * 4) {
    http->UseOwnCancelFlag();
}

PanelCore::~PanelCore() {
    if (renderer != nullptr)
        dwrpDestroy(renderer);
}

void PanelCore::setEvents(PanelEvents* events) {
    std::lock_guard lock(eventsLock_);
    events_ = events;
}

void PanelCore::attachRenderer(dwrpContext* context) {
    std::lock_guard lock(renderLock);
    if (renderer != nullptr && renderer != context)
        dwrpDestroy(renderer);
    renderer = context;
    rendererReady = context != nullptr ? 1 : 0;
    imageFormatWidth = 0;
    imageFormatHeight = 0;
}

void PanelCore::setCamera(const CameraEntry& entry) {
    std::lock_guard lock(stateLock_);
    entry_ = entry;
    hostA_ = shortText(entry.address);
    userA_ = shortText(entry.userId);
    passwordA_ = shortText(entry.password);
}

CameraEntry PanelCore::entry() const {
    std::lock_guard lock(stateLock_);
    return entry_;
}

std::string PanelCore::hostA() const {
    std::lock_guard lock(stateLock_);
    return hostA_;
}

std::string PanelCore::userA() const {
    std::lock_guard lock(stateLock_);
    return userA_;
}

std::string PanelCore::passwordA() const {
    std::lock_guard lock(stateLock_);
    return passwordA_;
}

void PanelCore::setSettings(const PathSettings& settings) {
    std::lock_guard lock(stateLock_);
    settings_ = settings;
}

PathSettings PanelCore::settings() const {
    std::lock_guard lock(stateLock_);
    return settings_;
}

void PanelCore::setStreamPath(std::string path) {
    std::lock_guard lock(stateLock_);
    streamPath_ = std::move(path);
}

std::string PanelCore::streamPath() const {
    std::lock_guard lock(stateLock_);
    return streamPath_;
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
    http = std::make_shared<HttpClient>();
    http->UseOwnCancelFlag();
}

void PanelCore::cancelHttp() {
    // Sticky: a probe sequence must not clear a stop with its next request.
    if (http)
        http->Abort();
}

bool PanelCore::copyFrame(std::vector<uint8_t>& out, int& width, int& height, int& stride) {
    std::lock_guard lock(frameLock);
    if (frameWidth <= 0 || frameHeight <= 0)
        return false;
    out.assign(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(frameStride) * frameHeight);
    width = frameWidth;
    height = frameHeight;
    stride = frameStride;
    return true;
}

void PanelCore::ensureFrameBuffer(int width, int height) {
    {
        std::lock_guard lock(frameLock);
        if (width == frameWidth && height == frameHeight)
            return;
        // Size and buffer change together, so a reader never copies a size the buffer lacks.
        frame.assign(static_cast<size_t>(width) * height * 4, 0);
        frameWidth = width;
        frameHeight = height;
        frameStride = width * 4;
    }
    std::lock_guard lock(renderLock);
    if (renderer != nullptr)
        dwrpSetImageFormat(renderer, kPanelImageLayout, width, height);
    imageFormatWidth = width;
    imageFormatHeight = height;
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
    if (recordingOn.load() == 0)
        return;
    if (auto stop = handler(&PanelCore::stopRecordingHandler_))
        stop(*this);
}

void PanelCore::runPendingSnapshot() {
    if (snapshotRequested.load() == 0 || hasPicture.load() == 0)
        return;
    if (auto snapshot = handler(&PanelCore::snapshotHandler_))
        snapshot(*this);
}

void PanelCore::frameStored(bool snapshotNow) {
    framesConverted.fetch_add(1);
    hasPicture.store(1);
    if (streamingSince_.load() == 0) {
        streamingSince_.store(PanelClock::now().time_since_epoch().count());
        setState(PanelState::kStreaming);
    }
    if (snapshotNow)
        runPendingSnapshot();
    if (recordingOn.load() != 0) {
        int idle = 0;
        if (recordingFrameBusy.compare_exchange_strong(idle, 1)) {
            if (auto record = handler(&PanelCore::recordingHandler_)) {
                record(*this);
            } else {
                recordingFrameBusy.store(0);
            }
        }
    }
    invalidate();
}

uint64_t PanelCore::beginSession() {
    std::lock_guard lock(sessionLock_);
    return sessionNumber_.fetch_add(1) + 1;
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
    connectPending.store(0);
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
    const int lParam = stopRequested.load() != 0 ? 0 : (result == 0 ? kSessionOpenFailed : result);
    connectPending.store(lParam == 0 ? 0 : 1);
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

void PanelCore::postSnapshotResult(int wParam) {
    std::lock_guard events(eventsLock_);
    if (events_ != nullptr)
        events_->snapshotResult(wParam, index + 1);
}

}  // namespace halvue
