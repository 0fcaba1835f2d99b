#include "halvue/stream/stream_chooser.h"

#include <optional>

#include "camera_source.h"
#include "halvue/net.h"

namespace halvue {

namespace {

std::atomic<bool> gSubStreamsAutomatic{true};

// A sub-stream whose size nobody told us is taken as half the main stream's width until its
// first frame shows it: the guess errs towards trying the sub-stream, which then tells its
// real size, so a panel at most goes there and back once.
constexpr int kAssumedSubDivisor = 2;

// How long a panel stays on the sub-stream after the main stream failed to take over.
constexpr std::chrono::seconds kMainRetry{10};

}  // namespace

void SetSubStreamsAutomatic(bool automatic) {
    gSubStreamsAutomatic.store(automatic);
}

bool SubStreamsAutomatic() {
    return gSubStreamsAutomatic.load();
}

void StreamChooser::update(const std::shared_ptr<PanelCore>& panel, StreamChoiceInput wants,
                           double outputPerPixel, int frameWidth, const SessionTimings& timings) {
    // A connect takes the entry as it is then: the two streams' facts hold for the session.
    if (panel->session().sessionNumber() != session_) {
        const Camera entry = panel->camera();
        const CameraExtra extra = panel->cameraExtra();
        session_ = panel->session().sessionNumber();
        main_ = CameraTarget::FromCamera(entry, extra);
        sub_ = SubStreamTarget(entry, extra);
        subFailed_ = false;
        subWidth_ = extra.subStream.width;
        mainWidth_ = extra.subStream.mainWidth;
        pending_ = nullptr;
        mainRetryAt_ = {};
    }
    const CameraTarget& main = main_;
    const std::optional<CameraTarget>& sub = sub_;
    CameraTarget shownTarget;
    if (!sub || !stream::SharesSource(main) || !stream::ShownCameraSource(*panel, shownTarget)) {
        shown_ = CameraStreamPick::kMain;
        pending_ = nullptr;
        return;
    }
    shown_ = stream::SameCameraStream(shownTarget, *sub) ? CameraStreamPick::kSub
                                                         : CameraStreamPick::kMain;
    if (pending_) {
        const auto outcome = static_cast<stream::SwitchOutcome>(pending_->load());
        if (outcome != stream::SwitchOutcome::kPending) {
            if (outcome == stream::SwitchOutcome::kFailed && pendingPick_ == CameraStreamPick::kSub)
                subFailed_ = true;
            if (outcome == stream::SwitchOutcome::kFailed &&
                pendingPick_ == CameraStreamPick::kMain)
                mainRetryAt_ = std::chrono::steady_clock::now() + kMainRetry;
            pending_ = nullptr;
        }
    }
    // The frame shown may still be the other stream's for a moment after a switch: a width
    // is learnt only where it fits the other one.
    if (frameWidth > 0) {
        if (shown_ == CameraStreamPick::kSub && (mainWidth_ == 0 || frameWidth < mainWidth_))
            subWidth_ = frameWidth;
        if (shown_ == CameraStreamPick::kMain && (subWidth_ == 0 || frameWidth > subWidth_))
            mainWidth_ = frameWidth;
    }
    // A sub-stream that fails while shown gives the panel back to the main stream.
    if (shown_ == CameraStreamPick::kSub && panel->session().state() == PanelState::kBackingOff)
        subFailed_ = true;

    double perSubPixel = 0.0;
    if (outputPerPixel > 0.0 && frameWidth > 0) {
        if (shown_ == CameraStreamPick::kSub) {
            perSubPixel = outputPerPixel;
        } else {
            const int subWidth = subWidth_ > 0 ? subWidth_ : frameWidth / kAssumedSubDivisor;
            perSubPixel = subWidth > 0 ? outputPerPixel * frameWidth / subWidth : 0.0;
        }
    }
    wants.subAvailable = !subFailed_;
    wants.automatic = wants.automatic && SubStreamsAutomatic();
    wants.current = shown_;
    wants.outputPerSubPixel = perSubPixel;
    CameraStreamPick pick = ChooseCameraStream(wants);
    if (pick == CameraStreamPick::kMain && shown_ == CameraStreamPick::kSub &&
        std::chrono::steady_clock::now() < mainRetryAt_)
        pick = CameraStreamPick::kSub;
    // A snapshot waits on the sub-stream for the main stream, unless that cannot come now.
    const bool release =
        shown_ == CameraStreamPick::kSub && pick == CameraStreamPick::kSub && wants.snapshotPending;
    if (release != released_) {
        stream::HoldSnapshots(*panel, !release);
        released_ = release;
    }
    if (pick == shown_) {
        if (pending_) {
            stream::CancelCameraSourceSwitch(*panel);
            pending_ = nullptr;
        }
        return;
    }
    if (pending_ && pendingPick_ == pick)
        return;
    pendingPick_ = pick;
    pending_ = stream::SwitchCameraSource(panel, pick == CameraStreamPick::kSub ? *sub : main,
                                          timings, pick == CameraStreamPick::kSub);
    released_ = false;
}

}  // namespace halvue
