// The panel side of the shared camera sources (see halvue/stream/camera_source.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "halvue/net.h"
#include "halvue/panel_core.h"
#include "halvue/stream/sessions.h"

namespace halvue::stream {

// Whether live video of `camera` goes through a shared source (everything but NVR-A, whose
// live view is an NVR media session of the panel's own).
bool SharesSource(const CameraTarget& camera);

// Makes `panel` (whose `session` has begun, beginConnect(1) done) a user of the camera's
// source, starting the source when it is the first. The panel is brought to the source's
// state at once: probing, connecting, or started (the start notification) and then fed every
// frame. Owner thread.
void JoinCameraSource(const std::shared_ptr<PanelCore>& panel, uint64_t session,
                      const CameraTarget& camera, const SessionTimings& timings);

// Cuts short the wait of the source `panel` uses, when it waits to reconnect: the next attempt
// starts at once for every panel on the camera. False when the panel uses no source or its
// source is not waiting. Owner thread.
bool RetryCameraSourceNow(const PanelCore& panel);

// What became of a switch asked for with SwitchCameraSource.
enum class SwitchOutcome : int { kPending, kDone, kFailed, kCancelled };

// Moves `panel`, which is shown a camera source now, to the source of `camera` (another stream
// of the same camera) without a gap: the new source starts (or is joined) in the background,
// the panel keeps its picture and state, and at the new source's first frame it leaves the old
// one and is shown the new one. The outcome turns kDone then, or kFailed when the new source
// fails or ends before its first frame (the panel stays where it was), or kCancelled by a later
// switch or a Stop. Asking for the stream shown is kDone at once; a panel on no source gets
// kFailed. Owner thread; never waits.
// With `holdSnapshots` the panel's snapshots wait while it is shown the new source (a
// sub-stream: a snapshot is taken from the main stream) until HoldSnapshots releases them.
std::shared_ptr<const std::atomic<int>> SwitchCameraSource(const std::shared_ptr<PanelCore>& panel,
                                                           const CameraTarget& camera,
                                                           const SessionTimings& timings,
                                                           bool holdSnapshots = false);
// Whether the snapshots of the panel wait (see SwitchCameraSource). Owner thread.
void HoldSnapshots(const PanelCore& panel, bool hold);
// Drops a switch that has not happened yet. Owner thread.
void CancelCameraSourceSwitch(const PanelCore& panel);
// The connection facts of the source the panel is shown; false when it is shown none.
// Thread-safe.
bool ShownCameraSource(const PanelCore& panel, CameraTarget& camera);
// Whether two sets of facts are one camera stream (one shared source). Thread-safe.
bool SameCameraStream(const CameraTarget& a, const CameraTarget& b);

enum class LeaveResult { kNotAUser, kLeft, kGivenUp };

// Ends the panel's use of its source, as a session that stopped would end: running flag and
// picture gone, the end notification (lParam 0), the panel stopped. Waits at most the stop
// wait for a frame being handed to the panel right now; past it the panel's session is given
// up. The source ends when this was its last user. Owner thread.
LeaveResult LeaveCameraSource(PanelCore& panel, const SessionTimings& timings);

}  // namespace halvue::stream
