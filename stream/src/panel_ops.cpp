// ToggleLive, TogglePlayback and Disconnect without the widget: the stop wait, giving up a
// session that does not end, and the connect.
#include <thread>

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
    const int lens = LensNumberForCamera(panel.entry(), extra);
    std::lock_guard lock(panel.renderLock);
    if (panel.renderer != nullptr) {
        dwrpSetLens(panel.renderer, lens);
        ApplyFittedCircle(panel.renderer, extra.circle, panel.imageFormatWidth,
                          panel.imageFormatHeight);
    }
}

void RequestStop(PanelCore& panel) {
    panel.recordingTimerArmed.store(0);
    panel.stopRequested.store(1);
    panel.cancelHttp();
}

PanelToggle StopLive(PanelCore& panel, const SessionTimings& timings) {
    RequestStop(panel);
    if (WaitForEnd(timings, [&] { return panel.liveRunning.load() != 0; })) {
        panel.invalidate();
        return PanelToggle::kStopped;
    }
    panel.abandonSession([&] {
        panel.hasPicture.store(0);
        panel.liveRunning.store(0);
        panel.invalidate();
        panel.connectPending.store(0);
        panel.postSessionEnded(0);
    });
    panel.invalidate();
    return PanelToggle::kGivenUp;
}

PanelToggle StopPlayback(PanelCore& panel, const SessionTimings& timings) {
    RequestStop(panel);
    const bool ended = WaitForEnd(timings, [&] {
        return panel.playbackRunning.load() != 0 || panel.nvrThreadActive.load() != 0;
    });
    if (ended)
        return PanelToggle::kStopped;
    panel.abandonSession([&] {
        panel.nvrThreadActive.store(0);
        panel.playbackRunning.store(0);
        panel.hasPicture.store(0);
        panel.connectPending.store(0);
        panel.postSessionEnded(0);
    });
    panel.invalidate();
    return PanelToggle::kGivenUp;
}

}  // namespace

PanelToggle ToggleLive(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings) {
    if (panel->playbackRunning.load() != 0)
        TogglePlayback(panel, timings);
    if (panel->liveRunning.load() != 0)
        return StopLive(*panel, timings);

    panel->stopRequested.store(0);
    panel->hasPicture.store(0);
    SetLens(*panel);
    panel->resetHttp();
    panel->setStreamPath({});
    const uint64_t session = panel->beginSession();
    // The probes run here on the owner's thread, as the connect always did; the owner's stop
    // (the client's cancel flag) cuts them short.
    const StreamChoice choice = SelectStream(CameraTarget::FromEntry(panel->entry(), panel->cameraExtra()), *panel->http);
    panel->setStreamPath(choice.path);
    switch (choice.kind) {
        case StreamKind::kMjpeg:
            StartMjpegSession(panel, session, timings);
            break;
        case StreamKind::kNvr:
            StartNvrSession(panel, session, timings);
            break;
        case StreamKind::kRtsp:
            StartRtspSession(panel, session, timings);
            break;
    }
    return PanelToggle::kStarted;
}

PanelToggle TogglePlayback(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings) {
    if (panel->entry().type == kCameraTypeIp)
        return PanelToggle::kNothing;
    if (panel->liveRunning.load() != 0)
        ToggleLive(panel, timings);
    SetLens(*panel);
    if (panel->playbackRunning.load() == 0 && panel->nvrThreadActive.load() == 0) {
        panel->stopRequested.store(0);
        panel->hasPicture.store(0);
        panel->resetHttp();
        StartPlaybackStart(panel, panel->beginSession(), timings);
        return PanelToggle::kStarted;
    }
    return StopPlayback(*panel, timings);
}

void Disconnect(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings) {
    panel->stopRequested.store(1);
    panel->cancelHttp();
    panel->snapshotRequested.store(0);
    if (panel->recordingMode.load() == 1)
        panel->recordingTimerArmed.store(0);
    panel->stopRecording();
    const bool ended = WaitForEnd(timings, [&] {
        return panel->liveRunning.load() != 0 || panel->playbackRunning.load() != 0 ||
               panel->nvrThreadActive.load() != 0;
    });
    if (!ended) {
        panel->abandonSession([&] {
            if (panel->liveRunning.load() != 0) {
                panel->liveRunning.store(0);
                panel->hasPicture.store(0);
                panel->connectPending.store(0);
                panel->postSessionEnded(0);
            } else if (panel->nvrThreadActive.load() != 0) {
                panel->nvrThreadActive.store(0);
                panel->hasPicture.store(0);
            } else {
                panel->playbackRunning.store(0);
                panel->connectPending.store(0);
                panel->postSessionEnded(0);
            }
        });
    }
    panel->invalidate();
}

}  // namespace halvue
