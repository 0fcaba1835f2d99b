// The non-widget half of a view panel: the object that owns a panel's parts and what the
// stream sessions, snapshots and recordings share beyond them.
//
// Threading: one owner thread (the GUI thread, or the CLI's main thread) drives the panel;
// stream workers share the object through std::shared_ptr, so a worker that was given up
// never outlives it. Members say which lock guards them; flags are atomics. A camera shown in
// several panels is one shared source: its worker hands each frame to the panels one after
// another and holds no lock of any panel while it calls in, so each panel's lock rules below
// hold as with a worker of its own.
//
// Lock order of one panel, outermost first; a lock is never taken while a later one is held:
//   1. the session lock (PanelSession: transitions serialised with giving up);
//   2. the notifier's lock (PanelNotifier: receivers run under it and may read the panel);
//   3. one of the camera lock (PanelCamera), the times lock (PanelCore), the status lock
//      (PanelSession), the frame
//      lock or the render lock (PanelFrameStore), the hooks lock (PanelCore).
// Those of step 3 are never held together: in particular a frame is stored under the frame
// lock, which is released before the render lock is taken. Hooks run with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "halvue/config.h"
#include "halvue/net/http_client.h"
#include "halvue/panel/camera.h"
#include "halvue/panel/events.h"
#include "halvue/panel/frame_store.h"
#include "halvue/panel/session.h"
#include "halvue/panel/stream_choice.h"
#include "halvue/platform.h"

namespace halvue {

// Playback speed asked of the recorder: forward 0 means paused.
struct PlaybackSpeed {
    int forward = 1;
    int backward = 1;
    // Playback of local recordings: half speed forward, and backward at `backward` (which the
    // recorders' rule of forward against backward cannot say at 1x).
    bool half = false;
    bool reverse = false;
};

class PanelCore {
public:
    // `index` is the panel number 0..15. Create with std::make_shared: sessions hold shares.
    explicit PanelCore(int index);
    ~PanelCore();
    PanelCore(const PanelCore&) = delete;
    PanelCore& operator=(const PanelCore&) = delete;

    const int index;

    // --- Owner side --------------------------------------------------------------------

    // The panel's parts. Thread-safe; each says which thread may call what.
    PanelFrameStore& frames() { return frames_; }
    const PanelFrameStore& frames() const { return frames_; }
    PanelSession& session() { return session_; }
    const PanelSession& session() const { return session_; }
    PanelNotifier& notifier() { return notifier_; }

    // Sets the receiver of the panel's events; null detaches. When it returns, no call on the
    // old receiver is running or will follow. Thread-safe.
    void setEvents(PanelEvents* events) { notifier_.setReceiver(events); }

    // SetCamera: copies the camera and builds the one CameraTarget that every session and
    // probe connects with. `extra` holds the camera's own stream address, lens and fitted
    // circle (empty for none). Thread-safe; sessions take the target at start.
    void setCamera(const Camera& camera, const CameraExtra& extra = {}) {
        camera_.set(camera, extra);
    }
    Camera camera() const { return camera_.camera(); }
    CameraExtra cameraExtra() const { return camera_.extra(); }
    CameraTarget cameraTarget() const { return camera_.target(); }
    // Replaces the fitted circle of the camera shown (after "Auto fit"). Thread-safe.
    void setFittedCircle(const FittedCircle& circle) { camera_.setFittedCircle(circle); }

    // SetSettings: copies the recording and snapshot settings. Thread-safe; returns copies.
    void setSettings(const PathSettings& settings) { camera_.setSettings(settings); }
    PathSettings settings() const { return camera_.settings(); }

    // HTTP path, RTSP address or NVR session identifier. Thread-safe; returns copies.
    void setStreamPath(std::string path) { camera_.setStreamPath(std::move(path)); }
    std::string streamPath() const { return camera_.streamPath(); }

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
    bool snapshotRequested() const { return snapshotRequested_.load() != 0; }
    bool recordingOn() const { return recordingOn_.load() != 0; }
    bool recordingTimerArmed() const { return recordingTimerArmed_.load() != 0; }
    int recordingMode() const { return recordingMode_.load(); }
    bool recordingFrameBusy() const { return recordingFrameBusy_.load() != 0; }
    bool dragActive() const { return dragActive_.load() != 0; }
    PlaybackSpeed playbackSpeed() const {
        const int flags = speedFlags_.load();
        return {forwardSpeed_.load(), backwardSpeed_.load(), (flags & 1) != 0, (flags & 2) != 0};
    }
    // Frames converted into the buffer since the panel was created (statistics).
    uint64_t framesConverted() const { return framesConverted_.load(); }

    // Owner: a stop was asked for: the session's stop flag and state, and cancels the client's
    // request in progress.
    void requestStop();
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

    // --- Snapshot and recording hooks ------------------------------------------------------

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
    // After a frame was stored: counts it, tells the session a picture is shown, runs the
    // snapshot when `snapshotNow`, hands the frame to a running recording and invalidates.
    // Worker thread.
    void frameStored(bool snapshotNow);

    // Session thread: a playback with a new identifier begins at speed 1 and undragged.
    // False when `session` is no longer current.
    bool beginPlayback(uint64_t session, const std::string& identifier);
    // Session thread: a resumed playback goes on at speed 1.
    void resetPlaybackSpeed(uint64_t session);

private:
    std::function<void(PanelCore&)> handler(std::function<void(PanelCore&)> PanelCore::*which);

    // Declared before the parts: the session reports through it, and the frame store asks
    // the camera state for its circle.
    PanelNotifier notifier_;
    std::shared_ptr<HttpClient> http_;  // owner thread
    std::atomic<int> viewWidth_{0};
    std::atomic<int> viewHeight_{0};
    std::atomic<int> recordingFrameBusy_{0};
    std::atomic<int> snapshotRequested_{0};
    std::atomic<int> recordingOn_{0};
    std::atomic<int> recordingTimerArmed_{0};
    std::atomic<int> recordingMode_{1};
    std::atomic<int> dragActive_{0};
    std::atomic<int> forwardSpeed_{1};
    std::atomic<int> backwardSpeed_{1};
    std::atomic<int> speedFlags_{0};  // 1 half, 2 reverse
    std::atomic<uint64_t> framesConverted_{0};

    PanelCamera camera_;
    mutable std::mutex stateLock_;  // times
    platform::SystemTime playbackTime_{};
    platform::SystemTime frameTime_{};

    std::mutex hooksLock_;
    std::function<void(PanelCore&)> snapshotHandler_;
    std::function<void(PanelCore&)> recordingHandler_;
    std::function<void(PanelCore&)> stopRecordingHandler_;

    PanelSession session_;
    PanelFrameStore frames_;
};

// Lens number for a camera model code, as ToggleLive and TogglePlayback give it to the
// renderer. Thread-safe.
int LensNumberForModel(int modelCode);
// The lens of an entry: the chosen lens for the generic models, else the model's.
int LensNumberForCamera(const Camera& entry, const CameraExtra& extra);

}  // namespace halvue
