// The non-widget half of a view panel: everything the stream sessions, snapshots and
// recordings read and write, and the small interface through which they report to the owner.
//
// Threading: one owner thread (the GUI thread, or the CLI's main thread) drives the panel;
// stream workers share the object through std::shared_ptr, so a worker that was given up
// never outlives it. Members say which lock guards them; flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dwrp.hpp"
#include "halvue/config.h"
#include "halvue/net/http_client.h"
#include "halvue/platform.h"

namespace halvue {

class PanelCore;

// What a panel reports to its owner. The widget implements it by posting Qt events, the CLI
// directly. Called on stream worker threads; implementations must not block and must not call
// back into the panel's operations. Never called after PanelCore::setEvents(nullptr) returned.
class PanelEvents {
public:
    virtual ~PanelEvents() = default;
    // WM_VIEW_SESSION_END (wParam index, lParam 0) sent when a session has started.
    virtual void sessionStarted(int index) = 0;
    // WM_VIEW_SESSION_END (wParam index, lParam): 0 after a stop request or a given-up
    // session, else the session result (1 could not open, 2 failed after opening).
    virtual void sessionEnded(int index, int lParam) = 0;
    // Repaint the panel without erasing: a new frame or a change of state.
    virtual void invalidate() = 0;
    // WM_VIEW_JPEG_RESULT: wParam 0 written, 1 write error; lParam panel index + 1.
    virtual void snapshotResult(int wParam, int lParam) = 0;
};

// Session result codes (lParam of the end notification).
enum SessionResult : int {
    kSessionStopped = 0,     // stopped on request, or the Motion-JPEG request failed
    kSessionOpenFailed = 1,  // the stream could not be opened
    kSessionFailed = 2,      // the stream failed after it was opened
};

// Pixel layout passed to the renderer for the panel's BGRX frames.
inline constexpr int kPanelImageLayout = 2;

// One stored picture in a layout the renderer reads: DWRP_LAYOUT_RGBX (one plane of B, G, R,
// X) or a YUV layout straight from the decoder, so only the drawn pixels are converted.
// Immutable once stored; `owner` keeps the planes alive, so readers hold a reference instead
// of copying the pixels.
struct PanelFrame {
    int layout = kPanelImageLayout;
    int width = 0;
    int height = 0;
    bool fullRange = false;  // YUV layouts: 0..255 levels instead of 16..235
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
    std::shared_ptr<const void> owner;
    uint64_t sequence = 0;  // given by PanelCore::storeFrame
};

// A BGRX frame that owns `pixels` (width x height x 4 bytes, rows top-down, no padding).
// Thread-safe.
std::shared_ptr<PanelFrame> MakeBgrxFrame(std::vector<uint8_t> pixels, int width, int height);

class PanelCore {
public:
    // `index` is the panel number 0..15. Create with std::make_shared: sessions hold shares.
    explicit PanelCore(int index);
    ~PanelCore();
    PanelCore(const PanelCore&) = delete;
    PanelCore& operator=(const PanelCore&) = delete;

    const int index;

    // --- Owner side --------------------------------------------------------------------

    // Sets the receiver of notifications; null detaches. When it returns, no call on the old
    // receiver is running or will follow. Thread-safe.
    void setEvents(PanelEvents* events);

    // Hands the renderer context to the panel, which destroys it with itself (a worker that
    // was given up may still hold the panel). Null is allowed (CLI, tests). Takes renderLock.
    void attachRenderer(dwrpContext* context);

    // SetCamera: copies the entry and makes the UTF-8 copies of host, user and password (at
    // most 49 bytes, never splitting a character). Thread-safe; sessions take it at start.
    // `extra` holds the entry's own stream address, lens and fitted circle (empty for none).
    void setCamera(const CameraEntry& entry, const CameraExtra& extra = {});
    CameraEntry entry() const;
    CameraExtra cameraExtra() const;
    // Replaces the fitted circle of the camera shown (after "Auto fit"). Thread-safe.
    void setFittedCircle(const FittedCircle& circle);
    std::string hostA() const;
    std::string userA() const;
    std::string passwordA() const;

    // SetSettings: copies the recording and snapshot settings. Thread-safe; returns copies.
    void setSettings(const PathSettings& settings);
    PathSettings settings() const;

    // HTTP path, RTSP address or NVR session identifier. Thread-safe; returns copies.
    void setStreamPath(std::string path);
    std::string streamPath() const;

    // SetPlaybackTime: the playback start position; the NVR session moves it with each frame.
    // frameTime is the time of the frame shown (overlay). Thread-safe.
    void setPlaybackTime(const platform::SystemTime& time);
    platform::SystemTime playbackTime() const;
    platform::SystemTime frameTime() const;
    // Session side: stores the time of the frame just shown in both.
    void setFrameTimes(const platform::SystemTime& time);

    // The panel's HTTP client of the current session; replaced (a zeroed record with its own
    // cancel flag) at every connect, so a session given up keeps its own. Owner thread only;
    // sessions receive their share at start.
    std::shared_ptr<HttpClient> http;
    // Starts a fresh client for the next session: UseOwnCancelFlag on a new record.
    void resetHttp();
    // Sets the cancel flag of the current client. Owner thread.
    void cancelHttp();

    // Size of the area the panel (or its pop-up) shows, for snapshots. Set by the widget.
    std::atomic<int> viewWidth{0};
    std::atomic<int> viewHeight{0};

    // --- Flags shared with the workers (32-bit, atomic) ----------------------------------
    std::atomic<int> stopRequested{0};
    std::atomic<int> liveRunning{0};
    std::atomic<int> playbackRunning{0};
    std::atomic<int> nvrThreadActive{0};
    std::atomic<int> hasPicture{0};
    std::atomic<int> recordingFrameBusy{0};
    std::atomic<int> snapshotRequested{0};
    std::atomic<int> recordingOn{0};
    std::atomic<int> recordingTimerArmed{0};
    std::atomic<int> recordingMode{1};
    std::atomic<int> connectPending{0};
    std::atomic<int> dragActive{0};
    std::atomic<int> forwardSpeed{1};  // 0 means paused
    std::atomic<int> backwardSpeed{1};
    const int threadPriority = -1;  // below normal
    // Frames converted into the buffer since the panel was created (statistics).
    std::atomic<uint64_t> framesConverted{0};

    // --- Renderer (guarded by renderLock) ------------------------------------------------
    std::mutex renderLock;
    // Owned: destroyed with the panel or when another context is attached.
    dwrp::Context renderer;
    int rendererReady = 0;
    int viewMode = 0;
    int flipBits = 0;
    int insetVisible = 0;
    int sizeChanged = 1;
    // Source format last given to dwrpSetImageFormat and the full-range switch.
    int imageFormatLayout = kPanelImageLayout;
    int imageFormatWidth = 0;
    int imageFormatHeight = 0;
    int imageFullRange = 0;
    // Sequence of the frame the renderer holds (0: none), so a render for a view change
    // alone does not copy the same frame into the renderer again.
    uint64_t uploadedSequence = 0;

    // Gives `frame` to the renderer unless it already holds it: the source format (and the
    // image circle with it) follows the frame's layout and size. Caller holds renderLock.
    // False when there is no renderer or it refused the frame.
    bool uploadFrame(const PanelFrame& frame);

    // --- Frame buffer (guarded by frameLock) ---------------------------------------------
    // The newest frame and its size (0 until the first frame); no queue.
    std::mutex frameLock;
    int frameWidth = 0;
    int frameHeight = 0;

    // The newest frame, taken under frameLock; null while none is stored. The holder reads
    // it without a lock: stored frames never change.
    std::shared_ptr<const PanelFrame> currentFrame();

    // --- Session side --------------------------------------------------------------------

    // EnsureFrameBuffer: on a change of size or layout, stores the new size under frameLock,
    // releases it, then sets the renderer's source format under renderLock. The two locks
    // are never held together. Stream worker thread.
    void ensureFrameBuffer(int width, int height, int layout = kPanelImageLayout);
    // EnsureFrameBuffer for the frame, then makes it the newest frame. Stream worker thread.
    void storeFrame(std::shared_ptr<PanelFrame> frame);

    // Hooks that other modules plug in; set by the owner before the first session starts.
    // Snapshot: runs on the worker when snapshotRequested and hasPicture are set, and clears
    // the request itself. Recording: runs on the worker after each stored frame while
    // recordingOn is set; recordingFrameBusy is 1 during the call and the hook clears it.
    // Stop recording: run by Disconnect while recordingOn is set (owner thread).
    void setSnapshotHandler(std::function<void(PanelCore&)> handler);
    void setRecordingHandler(std::function<void(PanelCore&)> handler);
    void setStopRecordingHandler(std::function<void(PanelCore&)> handler);
    void stopRecording();

    // Runs a pending snapshot request if the panel has a picture. Worker thread.
    void runPendingSnapshot();
    // After a frame was stored: counts it, sets hasPicture, runs the snapshot when
    // `snapshotNow`, hands the frame to a running recording and invalidates. Worker thread.
    void frameStored(bool snapshotNow);

    // Sessions are numbered: a worker remembers the number it was started with and stops
    // touching the panel once another session has begun or it was given up.
    // beginSession: a new number (owner thread, before a worker starts).
    uint64_t beginSession();
    bool isCurrent(uint64_t session) const { return sessionNumber_.load() == session; }
    // A worker must end: a stop was requested or it is no longer the panel's session.
    bool shouldStop(uint64_t session) const {
        return stopRequested.load() != 0 || !isCurrent(session);
    }
    // Runs `fn` only while `session` is current, serialised with giving up. Worker thread.
    bool ifCurrent(uint64_t session, const std::function<void()>& fn);
    // Start notification: clears connectPending and reports, if `session` is current.
    void notifyStarted(uint64_t session);
    // End notification with lParam 0 when a stop was requested, else `result`; clears
    // connectPending first. Nothing when `session` is no longer current.
    void notifyEnded(uint64_t session, int result);
    // Gives up the current session: no later notification or flag write of it reaches the
    // panel. `reset` runs under the same lock (clear flags, post the end). Owner thread.
    void abandonSession(const std::function<void()>& reset);
    // Notifications that are not tied to a session. Thread-safe.
    void postSessionEnded(int lParam);
    void invalidate();
    void postSnapshotResult(int wParam);

private:
    std::shared_ptr<const PanelFrame> frame_;  // frameLock
    int frameLayout_ = kPanelImageLayout;       // frameLock
    uint64_t frameSequence_ = 0;                // frameLock

    std::function<void(PanelCore&)> handler(std::function<void(PanelCore&)> PanelCore::*which);

    mutable std::mutex stateLock_;  // entry, texts, settings, path, times
    CameraEntry entry_{};
    CameraExtra extra_;
    std::string hostA_, userA_, passwordA_;
    PathSettings settings_{};
    std::string streamPath_;
    platform::SystemTime playbackTime_{};
    platform::SystemTime frameTime_{};

    std::mutex eventsLock_;
    PanelEvents* events_ = nullptr;

    std::mutex hooksLock_;
    std::function<void(PanelCore&)> snapshotHandler_;
    std::function<void(PanelCore&)> recordingHandler_;
    std::function<void(PanelCore&)> stopRecordingHandler_;

    std::mutex sessionLock_;
    std::atomic<uint64_t> sessionNumber_{0};
};

// Lens number for a camera model code, as ToggleLive and TogglePlayback give it to the
// renderer. Thread-safe.
int LensNumberForModel(int modelCode);
// The lens of an entry: the chosen lens for the generic models, else the model's.
int LensNumberForCamera(const CameraEntry& entry, const CameraExtra& extra);

// Gives the renderer the fitted circle, scaled from the frame it was fitted on to a source of
// width x height. Does nothing without a circle or renderer. Call under renderLock.
void ApplyFittedCircle(dwrpContext* renderer, const FittedCircle& circle, int width, int height);

}  // namespace halvue
