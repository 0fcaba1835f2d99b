// A panel's session state machine and its recovery policy: session numbers, running flags,
// the state, the failure, notice and status texts, backing off and retry-now, giving up, and
// the start and end events.
//
// Threading: safe from any thread. The owner begins, stops and gives up sessions; a stream
// worker makes the transitions of the session it was started with, which do nothing once
// another session has begun or it was given up. Flags are atomics; the session lock
// serialises a worker's transitions with giving up (see PanelCore for the whole lock order).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "halvue/panel/events.h"

namespace halvue {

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

// Which running flag a session sets: live video or an NVR playback.
enum class SessionKind { kLive, kPlayback };

class PanelSession {
public:
    // Reports through `notifier`, which outlives the session object.
    explicit PanelSession(PanelNotifier& notifier) : notifier_(notifier) {}
    PanelSession(const PanelSession&) = delete;
    PanelSession& operator=(const PanelSession&) = delete;

    // --- Flags ---------------------------------------------------------------------------
    bool stopRequested() const { return stopRequested_.load() != 0; }
    // A live stream (Motion-JPEG, RTSP, NVR live) or a playback stream is open.
    bool liveRunning() const { return liveRunning_.load() != 0; }
    bool playbackRunning() const { return playbackRunning_.load() != 0; }
    // The recorder's stream of an NVR session is open (cleared while it is reopened).
    bool nvrStreamOpen() const { return nvrStreamOpen_.load() != 0; }
    // The current session has shown a picture.
    bool hasPicture() const { return hasPicture_.load() != 0; }
    // A connect was asked for and its session has not reported its start yet.
    bool connectPending() const { return connectPending_.load() != 0; }
    // Whether a session thread (the connect loop) of the live or playback kind runs.
    bool liveActive() const { return liveRunning() || supervising_.load() == 1; }
    bool playbackActive() const {
        return playbackRunning() || nvrStreamOpen() || supervising_.load() == 2;
    }

    // Owner: a stop was asked for: sets the stop flag and the state. PanelCore::requestStop
    // also cancels the request in progress.
    void requestStop();
    // Owner: a connect was asked for (Live, playback start, a reconnect the owner shows), or
    // that request is dropped.
    void markConnectPending();
    void clearConnectPending();

    // --- Session numbers -----------------------------------------------------------------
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
    // `fn` may take the status lock, the camera state lock and the notifier's lock.
    bool ifCurrent(uint64_t session, const std::function<void()>& fn);

    // --- Events --------------------------------------------------------------------------
    // Start event: clears connectPending and reports, if `session` is current.
    void notifyStarted(uint64_t session);
    // End event with kSessionStopped when a stop was requested, else `result` (0 becomes
    // kSessionOpenFailed) and the failure noted last; connectPending stays set for a
    // failure, the panel reconnecting. Nothing when `session` is no longer current.
    void notifyEnded(uint64_t session, int result);

    // --- State ---------------------------------------------------------------------------
    PanelState state() const { return static_cast<PanelState>(state_.load()); }
    // Status text for the overlay: "Reconnecting in 8 s: connection refused" while backing
    // off, a notice such as "Picture too large: 16000x16000" while streaming, else empty.
    std::string statusText() const;
    // Reconnects made since the panel was created.
    int reconnects() const { return reconnects_.load(); }
    // The last failure and its text (empty when none).
    PanelFailure lastFailure() const;
    std::string failureText() const;

    // --- Transitions (those taking a session do nothing once it is no longer current) ----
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
    // Session thread: a picture was stored and shown: sets hasPicture, clears a notice about
    // refused pictures and enters kStreaming with the first one.
    void pictureShown();
    // Session thread: the end of a session of that kind: its running flag, the recorder's
    // stream and the picture are gone; repaints. Nothing once `session` is not current.
    void streamEnded(uint64_t session, SessionKind kind);
    // Session thread: a reconnect attempt begins (counted).
    void countReconnect(uint64_t session);
    // Session thread: the connect loop ends; reports the end (kSessionStopped) unless a
    // session's end already said so (a stop during the probes or the wait has nobody else to
    // say it).
    void leaveConnect(uint64_t session);
    // Owner ("Reconnect now"): a panel waiting to reconnect tries at once. False when the panel
    // is not waiting.
    bool requestRetryNow();
    // Session thread: whether the owner asked to retry at once; takes the request.
    bool takeRetryNow() { return retryNow_.exchange(0) != 0; }
    bool retryNowRequested() const { return retryNow_.load() != 0; }
    // How long the current attempt has streamed frames (zero when none came yet).
    PanelClock::duration streamedFor() const;
    // The one reset for a session that did not end within the stop wait: every running flag,
    // the picture, the pending connect and the state, under the session lock, and one end
    // event (kSessionStopped). Owner thread.
    void giveUpSession();

private:
    void setState(PanelState state);

    PanelNotifier& notifier_;

    std::mutex sessionLock_;
    std::atomic<uint64_t> sessionNumber_{0};

    // 32-bit flags shared with the workers.
    std::atomic<int> stopRequested_{0};
    std::atomic<int> liveRunning_{0};
    std::atomic<int> playbackRunning_{0};
    std::atomic<int> nvrStreamOpen_{0};
    std::atomic<int> hasPicture_{0};
    std::atomic<int> connectPending_{0};

    std::atomic<int> state_{static_cast<int>(PanelState::kStopped)};
    std::atomic<int> supervising_{0};  // 0 none, 1 live, 2 playback connect loop
    std::atomic<int> reconnects_{0};
    std::atomic<int> retryNow_{0};
    std::atomic<int> stopEndPosted_{0};       // the last end reported was kSessionStopped
    std::atomic<int64_t> streamingSince_{0};  // PanelClock ticks; 0 while no frame came
    mutable std::mutex statusLock_;           // the four below
    PanelFailure failure_ = PanelFailure::kNone;
    int failureStatus_ = 0;
    std::string notice_;
    PanelClock::time_point retryAt_{};
};

}  // namespace halvue
