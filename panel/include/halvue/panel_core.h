// The non-widget half of a view panel: everything the stream sessions, snapshots and
// recordings read and write, and the small interface through which they report to the owner.
//
// Threading: one owner thread (the GUI thread, or the CLI's main thread) drives the panel;
// stream workers share the object through std::shared_ptr, so a worker that was given up
// never outlives it. Members say which lock guards them; flags are atomics. A camera shown in
// several panels is one shared source: its worker hands each frame to the panels one after
// another and holds no lock of any panel while it calls in, so each panel's lock rules below
// hold as with a worker of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dwrp.hpp"
#include "halvue/config.h"
#include "halvue/net/http_client.h"
#include "halvue/panel/stream_choice.h"
#include "halvue/platform.h"

namespace halvue {

class PanelCore;
class RendererAccess;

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
    // The panel's state or its status text changed (also once a second while a reconnect is
    // counted down). Repaints by default.
    virtual void stateChanged(int /*index*/) { invalidate(); }
};

// What a panel is doing. Only the panel's transitions change it.
enum class PanelState : int {
    kStopped,     // nothing runs
    kProbing,     // the connect-time probes run on the session thread
    kConnecting,  // the stream is being opened
    kStreaming,   // frames arrive
    kBackingOff,  // the stream ended by itself; a reconnect is due at retryAt()
    kStopping,    // a stop was asked for and the session has not ended yet
};
// "stopped", "probing", "connecting", "streaming", "backing-off", "stopping".
const char* PanelStateName(PanelState state);

// Why a session ended without being asked to, for the status text and the back-off.
enum class PanelFailure : int {
    kNone,
    kConnectionRefused,
    kHostNotFound,
    kNoReply,
    kLoginRefused,        // 401 after the authenticated retry: retried at the longest interval
    kHttpStatus,          // any other HTTP status; the code is kept beside it
    kNotOpened,           // the stream could not be opened
    kLost,                // the stream failed after it was opened
    kGarbage,             // the peer sent bytes without frames in them
    kPictureTooLarge,     // the stream's pictures exceed the decoding limit: retried at the longest
                          // interval
    kLoginTooLong,        // the RTSP login is longer than the media library keeps: retried at the
                          // longest interval
    kNoSuchStream,        // the camera does not know the stream's path (RTSP 404)
    kTcpRefused,          // the camera refused RTP over the RTSP connection (461)
    kNoAnswer,            // no answer within the time limit
    kCertificateUnknown,  // rtsps://: no authority vouches for the certificate and the user has
                          // not accepted it: retried at the longest interval
    kCertificateChanged,  // rtsps://: not the certificate the user accepted: retried at the
                          // longest interval
    kTlsFailed,           // rtsps://: the TLS handshake failed
};

// "connection refused", "login refused", "HTTP 404", ... Thread-safe.
std::string PanelFailureText(PanelFailure failure, int httpStatus = 0);
// The failure an HttpClient request result (or kNvrNoIdentifier) stands for (0 is kNone).
// Thread-safe.
PanelFailure FailureForHttpResult(int result);

using PanelClock = std::chrono::steady_clock;

// When to reconnect after a session ended by itself: 1 s, doubling up to 10 s (a camera that
// comes back shows again within seconds), back to 1 s after a run of 30 s of frames; a
// refused login or a picture too large waits the refused interval, as asking again soon only
// fills the camera's log. Plain value, used by one session thread.
class RecoveryPolicy {
public:
    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    static constexpr std::chrono::milliseconds kLongestDelay{10000};
    static constexpr std::chrono::milliseconds kRefusedDelay{30000};
    static constexpr std::chrono::milliseconds kSteadyRun{30000};

    // The wait before the next attempt, given how long the ended session streamed frames
    // (zero when none came) and why it ended.
    std::chrono::milliseconds nextDelay(PanelClock::duration streamedFor, PanelFailure why);

private:
    std::chrono::milliseconds last_{0};
};

// Spacing of re-requests, reopens and resumes inside a session: never faster than 25 a second,
// and doubling while they bring no frame, so a peer that answers with nothing costs a few
// requests a second. Plain value, used by one session thread.
class RetryPacer {
public:
    static constexpr std::chrono::milliseconds kShortest{40};
    static constexpr std::chrono::milliseconds kLongest{640};

    // How long to wait at `now` before the next retry; counts the retry as done then.
    PanelClock::duration nextWait(PanelClock::time_point now);
    // A frame came since the last retry: back to the shortest spacing.
    void frameArrived() { frameSinceRetry_ = true; }

private:
    PanelClock::time_point last_{};
    std::chrono::milliseconds interval_{0};
    bool frameSinceRetry_ = false;
};

// Decoded pictures larger than this are refused before anything is allocated for them.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = int64_t{kMaxPictureSide} * kMaxPictureSide;
// True when a picture of that size may be decoded and stored.
inline bool PictureSizeAllowed(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// Session result codes (lParam of the end notification).
enum SessionResult : int {
    kSessionStopped = 0,     // stopped on request (an end nobody asked for is never 0)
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
    // Given by the first PanelCore::storeFrame, unique in the process (a frame shown in
    // several panels keeps one number).
    uint64_t sequence = 0;
    // The decoder that made the picture ("software", "vaapi", ...); null for pictures that
    // were not decoded from a stream.
    const char* decoder = nullptr;
};

// A BGRX frame that owns `pixels` (width x height x 4 bytes, rows top-down, no padding).
// Thread-safe.
std::shared_ptr<PanelFrame> MakeBgrxFrame(std::vector<uint8_t> pixels, int width, int height);

// Playback speed asked of the recorder: forward 0 means paused.
struct PlaybackSpeed {
    int forward = 1;
    int backward = 1;
    // Playback of local recordings: half speed forward, and backward at `backward` (which the
    // recorders' rule of forward against backward cannot say at 1x).
    bool half = false;
    bool reverse = false;
};

struct PixelSize {
    int width = 0;
    int height = 0;
};
using ViewSize = PixelSize;

// What the panel keeps beside its renderer context; reachable only through RendererAccess.
struct RendererState {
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
};

// The panel's renderer, locked while this object lives (PanelCore::lockRenderer).
class RendererAccess {
public:
    RendererAccess(const RendererAccess&) = delete;
    RendererAccess& operator=(const RendererAccess&) = delete;

    // Null when the panel has no renderer (CLI without one, tests).
    dwrpContext* context() const;
    RendererState& state();
    // Gives `frame` to the renderer unless it already holds it: the source format (and the
    // image circle with it) follows the frame's layout and size. Planar YUV frames are lent,
    // not copied: the panel keeps them until the renderer has the next one. False when there
    // is no renderer or it refused the frame.
    bool uploadFrame(std::shared_ptr<const PanelFrame> frame);

private:
    friend class PanelCore;
    explicit RendererAccess(PanelCore& panel);
    PanelCore& panel_;
    std::unique_lock<std::mutex> lock_;
};

// Which running flag a session sets: live video or an NVR playback.
enum class SessionKind { kLive, kPlayback };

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
    // Whether storeFrame hands every frame to the renderer at once (the default: a panel's
    // paint then only samples). A panel without a window draws only for its snapshots and
    // recorded frames, which upload the frame they take themselves, so it need not copy
    // every frame, however large. Thread-safe.
    void setUploadOnStore(bool on) { uploadOnStore_.store(on); }

    // SetCamera: copies the entry and makes the UTF-8 copies of host (at most 49 bytes, never
    // splitting a character), user and password (whole). Thread-safe; sessions take it at
    // start.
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
    std::shared_ptr<HttpClient> httpClient() const { return http_; }
    // Starts a fresh client for the next session: UseOwnCancelFlag on a new record.
    void resetHttp();
    // Sets the cancel flag of the current client. Owner thread.
    void cancelHttp();

    // Size of the area the panel (or its pop-up) shows, for snapshots. Set by the widget.
    ViewSize viewSize() const { return {viewWidth_.load(), viewHeight_.load()}; }
    void setViewSize(int width, int height);

    // --- Flags shared with the workers ----------------------------------------------------
    bool stopRequested() const { return stopRequested_.load() != 0; }
    // A live stream (Motion-JPEG, RTSP, NVR live) or a playback stream is open.
    bool liveRunning() const { return liveRunning_.load() != 0; }
    bool playbackRunning() const { return playbackRunning_.load() != 0; }
    // The recorder's stream of an NVR session is open (cleared while it is reopened).
    bool nvrStreamOpen() const { return nvrThreadActive_.load() != 0; }
    bool hasPicture() const { return hasPicture_.load() != 0; }
    bool snapshotRequested() const { return snapshotRequested_.load() != 0; }
    bool recordingOn() const { return recordingOn_.load() != 0; }
    bool recordingTimerArmed() const { return recordingTimerArmed_.load() != 0; }
    int recordingMode() const { return recordingMode_.load(); }
    bool recordingFrameBusy() const { return recordingFrameBusy_.load() != 0; }
    // A connect was asked for and its session has not reported its start yet.
    bool connectPending() const { return connectPending_.load() != 0; }
    bool dragActive() const { return dragActive_.load() != 0; }
    PlaybackSpeed playbackSpeed() const {
        const int flags = speedFlags_.load();
        return {forwardSpeed_.load(), backwardSpeed_.load(), (flags & 1) != 0, (flags & 2) != 0};
    }
    // Frames converted into the buffer since the panel was created (statistics).
    uint64_t framesConverted() const { return framesConverted_.load(); }

    // Owner: a stop was asked for: sets the stop flag, the state, and cancels the client's
    // request in progress.
    void requestStop();
    // Owner: a connect was asked for (Live, playback start, a reconnect the owner shows), or
    // that request is dropped.
    void markConnectPending();
    void clearConnectPending();
    // Owner: a snapshot of the next frame shown; the snapshot hook or a Disconnect clears it.
    void requestSnapshot();
    void clearSnapshotRequest();
    // Owner: the pointer drags the view (the view is then not changed by the session).
    void beginDrag();
    void endDrag();
    // Owner: the playback speed asked of the recorder; 0 forward means paused.
    void setPlaybackSpeed(PlaybackSpeed speed);
    // Recording: 1 follows the recording timer (Rec Start/Rec Stop), other values are manual.
    void setRecordingMode(int mode);
    // Recording: the timer that starts a recording once the stream runs.
    void armRecordingTimer();
    void disarmRecordingTimer();
    // Recording: the writer runs (also arms the timer), or it ended.
    void recordingStarted();
    void recordingStopped();
    // Recording frame hand-off: one frame at a time goes to the recording hook. claim is
    // false while the last one is still being captured; the hook releases it.
    bool claimRecordingFrame();
    void releaseRecordingFrame();

    // --- Renderer ------------------------------------------------------------------------
    // The renderer context and its state, held locked for the life of the returned object:
    //   auto r = panel.lockRenderer();  if (r.context() != nullptr) dwrpRender(r.context(), ...)
    // Never held together with the frame lock.
    RendererAccess lockRenderer();

    // --- Frame buffer --------------------------------------------------------------------
    // Size of the newest frame (0 until the first frame). Thread-safe.
    PixelSize frameSize() const;

    // The newest frame, taken under the frame lock; null while none is stored. The holder
    // reads it without a lock: stored frames never change.
    std::shared_ptr<const PanelFrame> currentFrame();

    // --- Session side --------------------------------------------------------------------

    // EnsureFrameBuffer: on a change of size or layout, stores the new size under frameLock,
    // releases it, then sets the renderer's source format under renderLock. The two locks
    // are never held together. Stream worker thread.
    void ensureFrameBuffer(int width, int height, int layout = kPanelImageLayout);
    // EnsureFrameBuffer for the frame, then makes it the newest frame. Stream worker thread.
    // A frame may be stored in several panels (one camera shown in each): it is the same
    // object in all of them, never copied.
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
    // beginSession: a new number; clears the stop request and the picture of the last
    // session (owner thread, before a worker starts).
    uint64_t beginSession();
    bool isCurrent(uint64_t session) const { return sessionNumber_.load() == session; }
    // The number of the panel's current (or last) session.
    uint64_t sessionNumber() const { return sessionNumber_.load(); }
    // A worker must end: a stop was requested or it is no longer the panel's session.
    bool shouldStop(uint64_t session) const {
        return stopRequested_.load() != 0 || !isCurrent(session);
    }
    // Runs `fn` only while `session` is current, serialised with giving up. Worker thread.
    bool ifCurrent(uint64_t session, const std::function<void()>& fn);
    // Start notification: clears connectPending and reports, if `session` is current.
    void notifyStarted(uint64_t session);
    // End notification with lParam 0 when a stop was requested, else `result` (0 becomes
    // kSessionOpenFailed); connectPending stays set for a failure, the panel reconnecting.
    // Nothing when `session` is no longer current.
    void notifyEnded(uint64_t session, int result);
    // --- State machine ------------------------------------------------------------------

    PanelState state() const { return static_cast<PanelState>(state_.load()); }
    // Status text for the overlay: "Reconnecting in 8 s: connection refused" while backing
    // off, a notice such as "Picture too large: 16000x16000" while streaming, else empty.
    // Thread-safe.
    std::string statusText() const;
    // Reconnects made since the panel was created. Thread-safe.
    int reconnects() const { return reconnects_.load(); }
    // The last failure and its text (empty when none). Thread-safe.
    PanelFailure lastFailure() const;
    std::string failureText() const;
    // Whether a session thread (the connect loop) of the live or playback kind runs.
    bool liveActive() const { return liveRunning() || supervising_.load() == 1; }
    bool playbackActive() const {
        return playbackRunning() || nvrStreamOpen() || supervising_.load() == 2;
    }

    // Transitions. Those taking a session do nothing once it is no longer current.
    // Owner: a connect of live (1) or playback (2) video begins; clears the last failure.
    void beginConnect(int kind);
    // Owner: a stop was asked for.
    void enterStopping();
    // Session thread: the probes, the opening of the stream.
    void enterProbing(uint64_t session);
    void enterConnecting(uint64_t session);
    // Session thread: records why the attempt failed (kept for the status text).
    void noteFailure(uint64_t session, PanelFailure failure, int httpStatus = 0);
    // Session thread: a notice shown while streaming (empty clears it).
    void setNotice(uint64_t session, std::string notice);
    // Session thread: the session ended by itself; reconnect at `retryAt`. Sets the connect
    // pending flag, so the owner's Live/Stop and enabling stay as while streaming.
    void enterBackingOff(uint64_t session, PanelClock::time_point retryAt);
    // Session thread: the stream of `session` is open (frames may come). Live or playback.
    void streamOpened(uint64_t session, SessionKind kind);
    // Session thread: the recorder's stream of an NVR session was opened or closed.
    void nvrStreamOpened(uint64_t session);
    void nvrStreamClosed(uint64_t session);
    // Session thread: the end of a session of that kind: its running flag, the recorder's
    // stream and the picture are gone; repaints. Nothing once `session` is not current.
    void streamEnded(uint64_t session, SessionKind kind);
    // Session thread: a playback with a new identifier begins at speed 1 and undragged.
    // False when `session` is no longer current.
    bool beginPlayback(uint64_t session, const std::string& identifier);
    // Session thread: a resumed playback goes on at speed 1.
    void resetPlaybackSpeed(uint64_t session);
    // Session thread: a reconnect attempt begins (counted).
    void countReconnect(uint64_t session);
    // Session thread: the connect loop ends; posts the end (lParam 0) unless a session's end
    // already said so (a stop during the probes or the wait has nobody else to say it).
    void leaveConnect(uint64_t session);
    // Owner ("Reconnect now"): a panel waiting to reconnect tries at once. False when the panel
    // is not waiting. Thread-safe.
    bool requestRetryNow();
    // Session thread: whether the owner asked to retry at once; takes the request.
    bool takeRetryNow() { return retryNow_.exchange(0) != 0; }
    bool retryNowRequested() const { return retryNow_.load() != 0; }
    // How long the current attempt has streamed frames (zero when none came yet).
    PanelClock::duration streamedFor() const;
    // The reset for a session that did not end within the stop wait: every running flag,
    // the picture, the pending connect and the state, under the session lock, and one end
    // notification (lParam 0). Owner thread.
    void giveUpSession();

    // Notifications that are not tied to a session. Thread-safe.
    void postSessionEnded(int lParam);
    void invalidate();
    void postSnapshotResult(int wParam);

private:
    friend class RendererAccess;

    // Caller holds renderLock.
    bool uploadFrame(std::shared_ptr<const PanelFrame> frame);

    std::mutex renderLock;
    // The frame whose planes the renderer reads (declared first: it outlives the renderer).
    std::shared_ptr<const PanelFrame> lentFrame_;  // renderLock
    // Owned: destroyed with the panel or when another context is attached.
    dwrp::Context renderer;  // renderLock
    RendererState render_;   // renderLock

    // The newest frame and its size; no queue.
    mutable std::mutex frameLock;
    int frameWidth = 0;                        // frameLock
    int frameHeight = 0;                       // frameLock
    std::shared_ptr<const PanelFrame> frame_;  // frameLock
    int frameLayout_ = kPanelImageLayout;      // frameLock

    std::function<void(PanelCore&)> handler(std::function<void(PanelCore&)> PanelCore::*which);
    // Gives up the current session: no later notification or flag write of it reaches the
    // panel. `reset` runs under the same lock.
    void abandonSession(const std::function<void()>& reset);

    std::shared_ptr<HttpClient> http_;  // owner thread
    std::atomic<int> viewWidth_{0};
    std::atomic<int> viewHeight_{0};
    // 32-bit flags shared with the workers.
    std::atomic<int> stopRequested_{0};
    std::atomic<int> liveRunning_{0};
    std::atomic<int> playbackRunning_{0};
    std::atomic<int> nvrThreadActive_{0};
    std::atomic<int> hasPicture_{0};
    std::atomic<int> recordingFrameBusy_{0};
    std::atomic<int> snapshotRequested_{0};
    std::atomic<bool> uploadOnStore_{true};
    std::atomic<int> recordingOn_{0};
    std::atomic<int> recordingTimerArmed_{0};
    std::atomic<int> recordingMode_{1};
    std::atomic<int> connectPending_{0};
    std::atomic<int> dragActive_{0};
    std::atomic<int> forwardSpeed_{1};
    std::atomic<int> backwardSpeed_{1};
    std::atomic<int> speedFlags_{0};  // 1 half, 2 reverse
    std::atomic<uint64_t> framesConverted_{0};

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

    void setState(PanelState state);
    void postStateChanged();

    std::atomic<int> state_{static_cast<int>(PanelState::kStopped)};
    std::atomic<int> supervising_{0};  // 0 none, 1 live, 2 playback connect loop
    std::atomic<int> reconnects_{0};
    std::atomic<int> retryNow_{0};
    std::atomic<int> stopEndPosted_{0};       // the last end posted had lParam 0
    std::atomic<int64_t> streamingSince_{0};  // PanelClock ticks; 0 while no frame came
    mutable std::mutex statusLock_;           // the three below
    PanelFailure failure_ = PanelFailure::kNone;
    int failureStatus_ = 0;
    std::string notice_;
    PanelClock::time_point retryAt_{};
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
