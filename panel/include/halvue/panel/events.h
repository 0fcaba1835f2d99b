// What a panel tells its owner, as typed events, and the one place that delivers them.
//
// Threading: events are raised on stream worker threads (and on the owner's thread for a
// given-up session); receivers must not block and must not call back into the panel's
// operations. PanelNotifier is safe from any thread.
#pragma once

#include <mutex>
#include <string>

namespace halvue {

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

// How a session ended.
enum SessionResult : int {
    kSessionStopped = 0,     // stopped on request or given up (an end nobody asked for is never 0)
    kSessionOpenFailed = 1,  // the stream could not be opened
    kSessionFailed = 2,      // the stream failed after it was opened
};

// The panel's session has started: its stream is open and frames may come.
struct SessionStarted {
    int panel = 0;
};

// The panel's session has ended. A failed session (result other than kSessionStopped) is
// reconnected by the panel after its back-off; `reason` is the failure it noted last (kNone
// when it noted none, and always for a stop).
struct SessionEnded {
    int panel = 0;
    SessionResult result = kSessionStopped;
    PanelFailure reason = PanelFailure::kNone;
};

// A snapshot was written to `path`.
struct SnapshotSaved {
    int panel = 0;
    std::string path;
};

// A snapshot was taken but could not be written; `reason` says why, for the user.
struct SnapshotFailed {
    int panel = 0;
    std::string reason;
};

// The receiver of a panel's events. The widget implements it with queued calls to the
// window, the CLI directly. Never called after PanelNotifier::setReceiver(nullptr) returned.
class PanelEvents {
public:
    virtual ~PanelEvents() = default;
    virtual void sessionStarted(const SessionStarted& event) = 0;
    virtual void sessionEnded(const SessionEnded& event) = 0;
    // Repaint the panel without erasing: a new frame or a change of state.
    virtual void invalidate() = 0;
    // The view was moved or zoomed: render again even without a new frame.
    virtual void viewChanged() { invalidate(); }
    virtual void snapshotSaved(const SnapshotSaved& event) = 0;
    virtual void snapshotFailed(const SnapshotFailed& event) = 0;
    // The panel's state or its status text changed (also once a second while a reconnect is
    // counted down). Repaints by default.
    virtual void stateChanged(int /*panel*/) { invalidate(); }
};

// Delivers a panel's events to its current receiver, one at a time. Safe from any thread;
// holds the receiver only for the length of one call.
class PanelNotifier {
public:
    explicit PanelNotifier(int panel) : panel_(panel) {}
    PanelNotifier(const PanelNotifier&) = delete;
    PanelNotifier& operator=(const PanelNotifier&) = delete;

    // Null detaches. When it returns, no call on the old receiver is running or will follow.
    void setReceiver(PanelEvents* events);

    void sessionStarted();
    void sessionEnded(SessionResult result, PanelFailure reason = PanelFailure::kNone);
    void invalidate();
    void viewChanged();
    void stateChanged();
    void snapshotSaved(std::string path);
    void snapshotFailed(std::string reason);

private:
    const int panel_;
    std::mutex lock_;
    PanelEvents* events_ = nullptr;  // lock_
};

}  // namespace halvue
