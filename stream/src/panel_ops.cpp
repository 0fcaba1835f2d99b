// ToggleLive, TogglePlayback and Disconnect without the widget: the connect loop (probes,
// session, reconnect with back-off) on the panel's session thread, the stop wait and giving
// up a session that does not end.
#include <thread>

#include "camera_source.h"
#include "halvue/net.h"
#include "halvue/stream/sessions.h"
#include "media.h"

namespace halvue {

namespace {

// Waits stopPolls x stopPoll for `running` to turn false; true when it did.
template <class Running>
bool WaitForEnd(const SessionTimings& timings, Running running) {
    for (int i = 0; i < timings.stopPolls; ++i) {
        if (!running())
            return true;
        std::this_thread::sleep_for(timings.stopPoll);
    }
    return !running();
}

// The camera's lens, and its fitted circle when it has one and the source size is known.
void SetLens(PanelCore& panel) {
    const CameraExtra extra = panel.cameraExtra();
    const int lens = LensNumberForCamera(panel.camera(), extra);
    auto locked = panel.frames().lockRenderer();
    if (locked.context() != nullptr) {
        dwrpSetLens(locked.context(), lens);
        ApplyFittedCircle(locked.context(), extra.circle, locked.state().imageFormatWidth,
                          locked.state().imageFormatHeight);
    }
}

void RequestStop(PanelCore& panel) {
    panel.disarmRecordingTimer();
    panel.requestStop();
}

// The connect loop of one Live or playback start. Runs on its own worker: the probes, the
// session, and after an end nobody asked for a wait that grows with each failure, then all of
// it again. Ends on a stop or once the panel has another session.
class ConnectLoop {
public:
    ConnectLoop(std::shared_ptr<PanelCore> panel, std::shared_ptr<HttpClient> http,
                uint64_t session, const SessionTimings& timings, bool playback)
        : panel_(std::move(panel)),
          http_(std::move(http)),
          session_(session),
          timings_(timings),
          playback_(playback) {}

    void run() {
        for (;;) {
            bool sessionReported = false;
            panel_->session().noteFailure(session_, PanelFailure::kNone);
            const int result =
                playback_ ? attemptPlayback(sessionReported) : attemptLive(sessionReported);
            if (stopping())
                break;
            // An attempt that failed before any session began (no playback identifier)
            // reports like a session that could not open, so the owner sees every failure.
            if (!sessionReported) {
                panel_->session().notifyEnded(session_, kSessionOpenFailed);
                sessionReported = true;
            }
            if (result == kSessionOpenFailed || result == kSessionFailed) {
                if (panel_->session().failureText().empty())
                    panel_->session().noteFailure(session_, result == kSessionOpenFailed
                                                                ? PanelFailure::kNotOpened
                                                                : PanelFailure::kLost);
            }
            if (!backOff())
                break;
            panel_->session().countReconnect(session_);
        }
        panel_->session().leaveConnect(session_);
    }

private:
    bool stopping() const { return panel_->session().shouldStop(session_); }

    // One live attempt: the connect-time selection, then the chosen session.
    int attemptLive(bool& sessionReported) {
        panel_->session().enterProbing(session_);
        const StreamChoice choice = SelectStream(panel_->cameraTarget(), *http_);
        if (stopping())
            return kSessionStopped;
        const std::string path = choice.path;
        panel_->session().ifCurrent(session_, [&] { panel_->setStreamPath(path); });
        panel_->session().enterConnecting(session_);
        sessionReported = true;
        switch (choice.kind) {
            case StreamKind::kMjpeg:
                return stream::RunMjpegSession(panel_, http_, session_, timings_);
            case StreamKind::kNvr:
                return stream::RunNvrSession(panel_, http_, session_, timings_);
            case StreamKind::kRtsp:
                break;
        }
        return stream::RunRtspSession(panel_, session_, timings_);
    }

    // One playback attempt: a new identifier, then the NVR session from the playback time
    // (which each frame moves, so a reconnect goes on from the last frame shown).
    int attemptPlayback(bool& sessionReported) {
        panel_->session().enterConnecting(session_);
        const CameraTarget target = panel_->cameraTarget();
        std::string identifier;
        if (target.type == kCameraTypeNvrE) {
            const int answer = RegisterNvrEStream(*http_, target, identifier);
            if (stopping())
                return kSessionStopped;
            if (answer != HttpClient::kOk) {
                panel_->session().noteFailure(session_, FailureForHttpResult(answer), answer);
                return kSessionOpenFailed;
            }
        } else {
            identifier = NewNvrASessionId();
        }
        if (stopping())
            return kSessionStopped;
        if (!panel_->beginPlayback(session_, identifier))
            return kSessionStopped;
        sessionReported = true;
        return stream::RunNvrSession(panel_, http_, session_, timings_);
    }

    // The wait before the next attempt, with the countdown shown once a second. False when a
    // stop cut it short; "Reconnect now" ends it at once.
    bool backOff() {
        const auto delay =
            policy_.nextDelay(panel_->session().streamedFor(), panel_->session().lastFailure());
        const auto retryAt = PanelClock::now() + delay;
        // A request left from an earlier wait does not cut this one short.
        panel_->session().takeRetryNow();
        panel_->session().enterBackingOff(session_, retryAt);
        for (;;) {
            const auto left = retryAt - PanelClock::now();
            if (left <= PanelClock::duration::zero())
                return !stopping();
            const auto step = std::min<PanelClock::duration>(left, std::chrono::seconds(1));
            if (!stream::PauseFor(std::chrono::ceil<std::chrono::milliseconds>(step), [&] {
                    return stopping() || panel_->session().retryNowRequested();
                })) {
                if (stopping())
                    return false;
                panel_->session().takeRetryNow();
                return true;
            }
            panel_->session().enterBackingOff(session_, retryAt);
        }
    }

    std::shared_ptr<PanelCore> panel_;
    std::shared_ptr<HttpClient> http_;
    uint64_t session_;
    SessionTimings timings_;
    bool playback_;
    RecoveryPolicy policy_;
};

void StartConnectLoop(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings,
                      bool playback) {
    SetLens(*panel);
    panel->resetHttp();
    if (!playback)
        panel->setStreamPath({});
    const uint64_t session = panel->session().beginSession();
    panel->session().beginConnect(playback ? 2 : 1);
    // Live video of a camera is one connection and one decoder however many panels show it.
    if (!playback) {
        const CameraTarget camera = panel->cameraTarget();
        if (stream::SharesSource(camera)) {
            stream::JoinCameraSource(panel, session, camera, timings);
            return;
        }
    }
    // The client share is taken here, on the owner's thread, which alone replaces it.
    stream::LaunchWorker([panel, http = panel->httpClient(), session, timings, playback]() mutable {
        ConnectLoop(std::move(panel), std::move(http), session, timings, playback).run();
    });
}

PanelToggle StopLive(PanelCore& panel, const SessionTimings& timings) {
    RequestStop(panel);
    switch (stream::LeaveCameraSource(panel, timings)) {
        case stream::LeaveResult::kLeft:
            panel.notifier().invalidate();
            return PanelToggle::kStopped;
        case stream::LeaveResult::kGivenUp:
            panel.notifier().invalidate();
            return PanelToggle::kGivenUp;
        case stream::LeaveResult::kNotAUser:
            break;
    }
    if (WaitForEnd(timings, [&] { return panel.session().liveActive(); })) {
        panel.notifier().invalidate();
        return PanelToggle::kStopped;
    }
    panel.session().giveUpSession();
    panel.notifier().invalidate();
    return PanelToggle::kGivenUp;
}

PanelToggle StopPlayback(PanelCore& panel, const SessionTimings& timings) {
    RequestStop(panel);
    if (WaitForEnd(timings, [&] { return panel.session().playbackActive(); }))
        return PanelToggle::kStopped;
    panel.session().giveUpSession();
    panel.notifier().invalidate();
    return PanelToggle::kGivenUp;
}

}  // namespace

bool RetryNow(const std::shared_ptr<PanelCore>& panel) {
    const bool waiting = panel->session().requestRetryNow();
    // A shared source keeps its own wait; the panel's request is then only its state.
    return stream::RetryCameraSourceNow(*panel) || waiting;
}

PanelToggle ToggleLive(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings) {
    if (panel->session().playbackActive())
        TogglePlayback(panel, timings);
    if (panel->session().liveActive())
        return StopLive(*panel, timings);
    // The probes run on the session thread: the owner (the GUI thread) never waits on the
    // network.
    StartConnectLoop(panel, timings, false);
    return PanelToggle::kStarted;
}

PanelToggle TogglePlayback(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings) {
    if (panel->camera().type == kCameraTypeIp)
        return PanelToggle::kNothing;
    if (panel->session().liveActive())
        ToggleLive(panel, timings);
    if (!panel->session().playbackActive()) {
        StartConnectLoop(panel, timings, true);
        return PanelToggle::kStarted;
    }
    return StopPlayback(*panel, timings);
}

void Disconnect(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings) {
    panel->requestStop();
    panel->clearSnapshotRequest();
    if (panel->recordingMode() == 1)
        panel->disarmRecordingTimer();
    panel->stopRecording();
    if (stream::LeaveCameraSource(*panel, timings) == stream::LeaveResult::kGivenUp) {
        panel->notifier().invalidate();
        return;
    }
    const bool ended = WaitForEnd(timings, [&] {
        return panel->session().liveActive() || panel->session().playbackActive();
    });
    if (!ended)
        panel->session().giveUpSession();
    panel->notifier().invalidate();
}

}  // namespace halvue
