// Live and NVR media sessions, and the panel operations that start and stop them.
//
// Threading: the operations run on the panel owner's thread. Each session is a detached worker
// at below-normal priority that holds a share of the PanelCore, so giving a session up never
// leaves it with a destroyed panel; a given-up session touches no flag and sends nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "halvue/panel_core.h"

namespace halvue {

// Timing rules of the sessions and of the panel's stop wait. The defaults are the program's;
// tests shorten them. Plain value.
struct SessionTimings {
    // A blocking FFmpeg call (open with stream information, one packet read) is aborted after
    // this long.
    std::chrono::milliseconds libraryLimit{10000};
    // An NVR-E entry of model 11 or 12 waits this long after a failure before reporting it.
    std::chrono::milliseconds failureHold{30000};
    // Pause before opening an RTSP address and before reading its stream information.
    std::chrono::milliseconds openPause{100};
    // Pacing of idle reads: a read that had to wait for data is followed by a pause that
    // fills up to this period (RTSP, NVR) or the Motion-JPEG one. Never while data waits.
    std::chrono::milliseconds rtspReadPeriod{20};
    std::chrono::milliseconds mjpegReadPeriod{40};
    // Pause while a paused playback waits for play after the recorder closed the stream.
    std::chrono::milliseconds pausedPoll{40};
    // The panel waits stopPolls x stopPoll for a session to end before giving it up.
    std::chrono::milliseconds stopPoll{100};
    int stopPolls = 31;
};

// Once per process before the first session: FFmpeg's network layer. Thread-safe.
void InitStreamLibrary();

// Session starters. Each runs on a new detached worker and reports through the panel.
// `session` comes from panel->session().beginSession(). The panel's http share, stream path and
// entry are taken as they are at the call.
void StartRtspSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                      const SessionTimings& timings);
void StartMjpegSession(std::shared_ptr<PanelCore> panel, uint64_t session,
                       const SessionTimings& timings);

// What a toggle did, so that the widget can set its text and repaint.
enum class PanelToggle { kNothing, kStarted, kStopped, kGivenUp };

// ToggleLive without the widget: stops a running playback first, then stops a running live
// connect (waiting, giving up after the wait) or connects: lens, a fresh HTTP client, and a
// session thread that runs the connect-time selection (the probes), the chosen session and,
// after an end nobody asked for, reconnects with back-off until stopped. Never waits on the
// network itself. Live video of a camera (all but NVR-A) goes through the camera's shared
// source (halvue/stream/camera_source.h): the panel joins it, and a stop leaves it.
PanelToggle ToggleLive(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings = {});
// "Reconnect now": a panel waiting to reconnect tries at once, its own session or the shared
// source it uses (then for every panel on that camera). False when it was not waiting. Owner
// thread; never waits.
bool RetryNow(const std::shared_ptr<PanelCore>& panel);
// TogglePlayback without the widget (type 0 entries: nothing). Reconnects like ToggleLive,
// going on from the time of the last frame shown.
PanelToggle TogglePlayback(const std::shared_ptr<PanelCore>& panel,
                           const SessionTimings& timings = {});
// Disconnect without the widget (the widget kills its timer 11 first): stop everything, stop
// the recording, wait, give up what did not end.
void Disconnect(const std::shared_ptr<PanelCore>& panel, const SessionTimings& timings = {});

// The certificate an rtsps:// camera was last refused with (not trusted, or not the one
// accepted), so the user can be asked to accept it; not set when it was not refused.
// Thread-safe.
CertificatePin RefusedCertificateFor(const Camera& entry, const CameraExtra& extra);

// Stream workers still running in the process (given-up ones included). Thread-safe.
int RunningStreamWorkers();
// CPU time the process's video decoders have spent so far, all threads together, not counting
// what is done with the pictures: the share of a live picture's cost that is decoding.
int64_t DecoderCpuNanoseconds();
// Waits until no stream worker runs or the time is up; true when none runs. Thread-safe.
bool WaitForStreamWorkers(std::chrono::milliseconds limit);

}  // namespace halvue
