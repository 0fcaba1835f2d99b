// The panel's state machine and its recovery policy: what a stream that ends by itself does
// next, and the status text that says so.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "halvue/net/nvr.h"
#include "halvue/panel/session.h"

namespace halvue {

using std::chrono::milliseconds;

const char* PanelStateName(PanelState state) {
    switch (state) {
        case PanelState::kStopped:
            return "stopped";
        case PanelState::kProbing:
            return "probing";
        case PanelState::kConnecting:
            return "connecting";
        case PanelState::kStreaming:
            return "streaming";
        case PanelState::kBackingOff:
            return "backing-off";
        case PanelState::kStopping:
            return "stopping";
    }
    return "stopped";
}

std::string PanelFailureText(PanelFailure failure, int httpStatus) {
    switch (failure) {
        case PanelFailure::kNone:
            return {};
        // A class of request results, in the words of one of them.
        case PanelFailure::kConnectionRefused:
            return HttpResultText(HttpClient::kAddressRefused);
        case PanelFailure::kHostNotFound:
            return HttpResultText(HttpClient::kResolveFailed);
        case PanelFailure::kNoReply:
            return HttpResultText(HttpClient::kReceiveFailed);
        case PanelFailure::kLoginRefused:
            return HttpResultText(401);
        case PanelFailure::kHttpStatus:
            return HttpResultText(httpStatus);
        case PanelFailure::kNotOpened:
            return "stream could not be opened";
        case PanelFailure::kLost:
            return "stream lost";
        case PanelFailure::kGarbage:
            return "no pictures in the stream";
        case PanelFailure::kPictureTooLarge:
            return "picture too large";
        case PanelFailure::kLoginTooLong:
            return "user ID and password too long for RTSP";
        case PanelFailure::kNoSuchStream:
            return "no such stream";
        case PanelFailure::kTcpRefused:
            return "camera refused TCP";
        case PanelFailure::kNoAnswer:
            return "no answer";
        case PanelFailure::kCertificateUnknown:
            return "certificate not trusted";
        case PanelFailure::kCertificateChanged:
            return "certificate changed";
        case PanelFailure::kTlsFailed:
            return "TLS handshake failed";
    }
    return {};
}

PanelFailure FailureForHttpResult(int result) {
    switch (result) {
        case HttpClient::kOk:
            return PanelFailure::kNone;
        case HttpClient::kResolveFailed:
            return PanelFailure::kHostNotFound;
        case HttpClient::kNoAddressAccepted:
        case HttpClient::kAddressRefused:
            return PanelFailure::kConnectionRefused;
        case HttpClient::kSendFailed:
        case HttpClient::kReceiveFailed:
        case HttpClient::kHeadUnterminated:
        case HttpClient::kHeadTooShort:
        case HttpClient::kNotHttp:
            return PanelFailure::kNoReply;
        case HttpClient::kNoChallenge:
        case 401:
            return PanelFailure::kLoginRefused;
        case kNvrNoIdentifier:
            return PanelFailure::kNotOpened;
        default:
            return PanelFailure::kHttpStatus;
    }
}

milliseconds RecoveryPolicy::nextDelay(PanelClock::duration streamedFor, PanelFailure why) {
    if (why == PanelFailure::kLoginRefused || why == PanelFailure::kPictureTooLarge ||
        why == PanelFailure::kLoginTooLong || why == PanelFailure::kCertificateUnknown ||
        why == PanelFailure::kCertificateChanged) {
        // Asking again soon only fills the camera's log; the user fixes the password or the
        // camera's picture size, or decides about the certificate. The next ordinary failure
        // starts over from the longest wait.
        last_ = kLongestDelay;
        return kRefusedDelay;
    }
    if (streamedFor >= kSteadyRun || last_.count() == 0)
        last_ = kFirstDelay;
    else
        last_ = std::min(last_ * 2, kLongestDelay);
    return last_;
}

PanelClock::duration RetryPacer::nextWait(PanelClock::time_point now) {
    if (frameSinceRetry_ || interval_.count() == 0)
        interval_ = kShortest;
    else
        interval_ = std::min(interval_ * 2, kLongest);
    frameSinceRetry_ = false;
    const PanelClock::time_point at =
        last_ == PanelClock::time_point{} ? now : std::max(now, last_ + interval_);
    last_ = at;
    return at - now;
}

void PanelSession::setState(PanelState state) {
    if (state_.exchange(static_cast<int>(state)) != static_cast<int>(state))
        notifier_.stateChanged();
}

void PanelSession::requestStop() {
    stopRequested_.store(1);
    enterStopping();
}

void PanelSession::markConnectPending() {
    connectPending_.store(1);
}

void PanelSession::clearConnectPending() {
    connectPending_.store(0);
}

uint64_t PanelSession::beginSession() {
    std::lock_guard lock(sessionLock_);
    const uint64_t session = sessionNumber_.fetch_add(1) + 1;
    // Cleared only once the last session is no longer current, so a worker of it that is
    // still ending never sees its stop withdrawn.
    stopRequested_.store(0);
    hasPicture_.store(0);
    return session;
}

bool PanelSession::ifCurrent(uint64_t session, const std::function<void()>& fn) {
    std::lock_guard lock(sessionLock_);
    if (!isCurrent(session))
        return false;
    fn();
    return true;
}

void PanelSession::notifyStarted(uint64_t session) {
    std::lock_guard lock(sessionLock_);
    if (!isCurrent(session))
        return;
    connectPending_.store(0);
    notifier_.sessionStarted();
}

void PanelSession::notifyEnded(uint64_t session, int result) {
    std::lock_guard lock(sessionLock_);
    if (!isCurrent(session))
        return;
    // An end nobody asked for is never reported as stopped: the panel reconnects it, and the
    // owner must treat it as a failure (recordings go on in a new file) and keep Live/Stop as
    // is.
    const bool stopped = stopRequested_.load() != 0;
    const SessionResult ended = stopped                    ? kSessionStopped
                                : result == kSessionFailed ? kSessionFailed
                                                           : kSessionOpenFailed;
    connectPending_.store(stopped ? 0 : 1);
    stopEndPosted_.store(stopped ? 1 : 0);
    notifier_.sessionEnded(ended, stopped ? PanelFailure::kNone : lastFailure());
}

std::string PanelSession::statusText() const {
    std::lock_guard lock(statusLock_);
    const PanelState now = state();
    if (now == PanelState::kBackingOff) {
        const auto left = retryAt_ - PanelClock::now();
        const long long seconds =
            std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
        std::string text = "Reconnecting in " + std::to_string(seconds) + " s";
        const std::string why = PanelFailureText(failure_, failureStatus_);
        if (!why.empty())
            text += ": " + why;
        return text;
    }
    if (now == PanelState::kStreaming || now == PanelState::kConnecting)
        return notice_;
    return {};
}

PanelFailure PanelSession::lastFailure() const {
    std::lock_guard lock(statusLock_);
    return failure_;
}

std::string PanelSession::failureText() const {
    std::lock_guard lock(statusLock_);
    return PanelFailureText(failure_, failureStatus_);
}

void PanelSession::beginConnect(int kind) {
    {
        std::lock_guard lock(statusLock_);
        failure_ = PanelFailure::kNone;
        failureStatus_ = 0;
        notice_.clear();
    }
    streamingSince_.store(0);
    stopEndPosted_.store(0);
    supervising_.store(kind);
    setState(PanelState::kConnecting);
}

void PanelSession::enterStopping() {
    const PanelState now = state();
    if (now != PanelState::kStopped)
        setState(PanelState::kStopping);
}

void PanelSession::enterProbing(uint64_t session) {
    ifCurrent(session, [&] { setState(PanelState::kProbing); });
}

void PanelSession::enterConnecting(uint64_t session) {
    ifCurrent(session, [&] {
        streamingSince_.store(0);
        setState(PanelState::kConnecting);
    });
}

void PanelSession::noteFailure(uint64_t session, PanelFailure failure, int httpStatus) {
    ifCurrent(session, [&] {
        std::lock_guard lock(statusLock_);
        failure_ = failure;
        failureStatus_ = httpStatus;
    });
}

void PanelSession::setNotice(uint64_t session, std::string notice) {
    bool changed = false;
    ifCurrent(session, [&] {
        std::lock_guard lock(statusLock_);
        changed = notice_ != notice;
        notice_ = std::move(notice);
    });
    if (changed)
        notifier_.stateChanged();
}

void PanelSession::enterBackingOff(uint64_t session, PanelClock::time_point retryAt) {
    ifCurrent(session, [&] {
        {
            std::lock_guard lock(statusLock_);
            retryAt_ = retryAt;
            notice_.clear();
        }
        connectPending_.store(1);
        streamingSince_.store(0);
        setState(PanelState::kBackingOff);
        // The countdown text changes even when the state does not.
        notifier_.stateChanged();
    });
}

void PanelSession::streamOpened(uint64_t session, SessionKind kind) {
    ifCurrent(session,
              [&] { (kind == SessionKind::kPlayback ? playbackRunning_ : liveRunning_).store(1); });
}

void PanelSession::nvrStreamOpened(uint64_t session) {
    ifCurrent(session, [&] { nvrStreamOpen_.store(1); });
}

void PanelSession::nvrStreamClosed(uint64_t session) {
    ifCurrent(session, [&] { nvrStreamOpen_.store(0); });
}

void PanelSession::streamEnded(uint64_t session, SessionKind kind) {
    ifCurrent(session, [&] {
        (kind == SessionKind::kPlayback ? playbackRunning_ : liveRunning_).store(0);
        nvrStreamOpen_.store(0);
        // The picture is gone with the session; the panel repaints as idle.
        hasPicture_.store(0);
        notifier_.invalidate();
    });
}

void PanelSession::countReconnect(uint64_t session) {
    ifCurrent(session, [&] { reconnects_.fetch_add(1); });
}

void PanelSession::leaveConnect(uint64_t session) {
    ifCurrent(session, [&] {
        supervising_.store(0);
        connectPending_.store(0);
        hasPicture_.store(0);
        setState(PanelState::kStopped);
        if (stopEndPosted_.load() == 0)
            notifier_.sessionEnded(kSessionStopped);
    });
}

bool PanelSession::requestRetryNow() {
    if (state() != PanelState::kBackingOff)
        return false;
    retryNow_.store(1);
    return true;
}

PanelClock::duration PanelSession::streamedFor() const {
    const int64_t since = streamingSince_.load();
    if (since == 0)
        return PanelClock::duration::zero();
    return PanelClock::now() - PanelClock::time_point(PanelClock::duration(since));
}

void PanelSession::giveUpSession() {
    // No later event or flag write of the abandoned session reaches the panel: its worker
    // finds the number changed under the same lock.
    std::lock_guard lock(sessionLock_);
    sessionNumber_.fetch_add(1);
    liveRunning_.store(0);
    playbackRunning_.store(0);
    nvrStreamOpen_.store(0);
    hasPicture_.store(0);
    connectPending_.store(0);
    supervising_.store(0);
    streamingSince_.store(0);
    setState(PanelState::kStopped);
    notifier_.sessionEnded(kSessionStopped);
}

void PanelSession::pictureShown() {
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
        notifier_.stateChanged();
    }
}

}  // namespace halvue
