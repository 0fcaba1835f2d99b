// Keeps a panel on the stream of its camera that its view needs: the sub-stream while the
// panel is small, the main stream when it is enlarged, zoomed in, popped out, recording or
// taking a snapshot (halvue/panel/stream_choice.h decides). The switch is seamless: the other
// stream opens in the background and takes over at its first frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "halvue/net.h"
#include "halvue/panel_core.h"
#include "halvue/stream/sessions.h"

namespace halvue {

// The "Sub-streams" setting for every panel: automatic (true, the default) or main only.
// Thread-safe.
void SetSubStreamsAutomatic(bool automatic);
bool SubStreamsAutomatic();

// One panel's chooser. Owner thread only; never waits on the network.
class StreamChooser {
public:
    // Looks at what the view needs now and starts, keeps or drops a switch. `wants` carries
    // the view's flags (pop-up, 1VIEW, recording, snapshot); `outputPerPixel` is the view's
    // output pixels per source pixel of the frame shown, which is `frameWidth` wide (0 when
    // no frame is shown yet). Call whenever one of them may have changed (every paint).
    void update(const std::shared_ptr<PanelCore>& panel, StreamChoiceInput wants,
                double outputPerPixel, int frameWidth, const SessionTimings& timings = {});
    // The stream the panel is shown now.
    CameraStreamPick shown() const { return shown_; }
    // A switch to the other stream waits for its first frame.
    bool switching() const { return pending_ != nullptr; }
    // The sub-stream failed for the panel's current session: it stays on the main stream.
    bool subFailed() const { return subFailed_; }

private:
    uint64_t session_ = 0;
    CameraTarget main_;
    std::optional<CameraTarget> sub_;
    bool subFailed_ = false;
    int subWidth_ = 0;
    int mainWidth_ = 0;
    CameraStreamPick shown_ = CameraStreamPick::kMain;
    CameraStreamPick pendingPick_ = CameraStreamPick::kMain;
    std::shared_ptr<const std::atomic<int>> pending_;
    // The main stream failed to take over: not asked again before this.
    std::chrono::steady_clock::time_point mainRetryAt_{};
    bool released_ = false;  // snapshots on the sub-stream let go (no main stream to wait for)
};

}  // namespace halvue
