// CPlayerDlg: PLAY and the other buttons for cameras whose recordings are on this computer,
// the speed picker and the single steps.
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <iterator>
#include <limits>

#include "halvue/platform/post_message.h"
#include "halvue/playback.h"
#include "halvue/recording/recorded_file_list.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// Either of these two types makes playLocal refuse the panel before it changes anything.
bool IsRecorder(const CStaticEx& panel) {
    const int type = panel.core()->camera().type;
    return type == kCameraTypeNvrE || type == kCameraTypeNvrA;
}

QString SpeedText(double speed) {
    if (speed == 0.5)
        return QStringLiteral("1/2x");
    return QStringLiteral("%1x").arg(static_cast<int>(speed));
}

}  // namespace

QLayout* CPlayerDlg::buildLocalControls() {
    auto* row = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("|<"));
    back->setObjectName(QString::number(kStepBackward));
    back->setToolTip(QStringLiteral("One frame back (paused)"));
    auto* on = new QPushButton(QStringLiteral(">|"));
    on->setObjectName(QString::number(kStepForward));
    on->setToolTip(QStringLiteral("One frame on (paused)"));
    speed_ = new QComboBox;
    speed_->setObjectName(QString::number(kSpeed));
    speed_->setToolTip(QStringLiteral("Speed of recordings on this computer"));
    // Fastest backward first, as on the buttons.
    for (const double speed : kPlaybackSpeeds) speed_->addItem(SpeedText(speed), speed);
    // The items carry the speed itself as a double, and showLocalSpeed and onSpeedChosen work with
    // that data, not with the text or the position.
    speed_->setCurrentIndex(speed_->findData(1.0));
    connect(back, &QPushButton::clicked, this, &CPlayerDlg::onStepBackward);
    connect(on, &QPushButton::clicked, this, &CPlayerDlg::onStepForward);
    // activated comes only from a choice by the user. The setCurrentIndex in showLocalSpeed
    // therefore does not come back through onSpeedChosen and restart playback.
    connect(speed_, &QComboBox::activated, this, &CPlayerDlg::onSpeedChosen);
    row->addWidget(new QLabel(QStringLiteral("Speed")));
    row->addWidget(speed_, 1);
    row->addSpacing(12);
    row->addWidget(back);
    row->addWidget(on);
    return row;
}

// False means a null panel or a recorder, with nothing done. True means the press was dealt with
// here, even if the result was only a notice on the panel.
bool CPlayerDlg::playLocal(CStaticEx* panel) {
    if (panel == nullptr || IsRecorder(*panel))
        return false;
    if (panel->archiveActive()) {
        // Going on at 1x, every panel in step with it too.
        const auto group = localGroup();
        // sendEvent delivers before it returns, so the event may live on the stack, and
        // showLocalSpeed already reads the state after it.
        platform::MessageEvent play(platform::WM_PLAYBACK_PLAY, 0, 0);
        QCoreApplication::sendEvent(group.empty() ? panel : group.front(), &play);
        showLocalSpeed();
        return true;
    }
    const int camera = cameraOf ? cameraOf(panel) : 0;
    // The widest possible range asks whether the camera has any stream segment at all. The chosen
    // start time plays no part, so a start outside the recordings still gets past this check.
    const bool recorded =
        camera > 0 && recordings_ &&
        !recordings_
             ->Segments(camera, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max(), RecordingKind::kStream)
             .empty();
    if (!recorded) {
        panel->showPlaybackNotice(
            camera > 0 ? QStringLiteral("No recordings of this camera here, and it is no recorder")
                       : QStringLiteral("No camera on this panel to play recordings of"));
        return true;
    }
    const int64_t startUs = platform::localToSeconds(startTime()) * 1000000;
    std::shared_ptr<PlaybackClock> clock;
    if (allView && allView()) {
        // Every panel playing recordings moves to the new start with this one.
        if (!clock_)
            clock_ = std::make_shared<PlaybackClock>();
        // The shared clock is running at 1x from the new start before the panel receives it. It is
        // kept between calls, so panels that already follow it need no new clock.
        clock_->setSpeed(1);
        clock_->setPaused(false);
        clock_->seek(startUs);
        clock = clock_;
    }
    panel->PlayArchive(recordings_, camera, startUs, clock);
    // Called for its side effect: panels already playing that are not yet on the shared clock are
    // attached to it. The returned list is not needed.
    if (clock)
        localGroup();
    showLocalSpeed();
    if (refreshOwner)
        refreshOwner();
    return true;
}

// Returns the panels a command is meant for, with the target moved to the front: panels A, B and
// target C become C, A, B. Callers command only the front one, and the shared clock carries the
// others along. The call also attaches panels to that clock or detaches the target, so it is more
// than a query. It is empty when the target is gone or plays no recording.
std::vector<CStaticEx*> CPlayerDlg::localGroup() {
    CStaticEx* panel = target_.data();
    if (panel == nullptr || !panel->archiveActive())
        return {};
    if (!(allView && allView()) || !panels) {
        // Only the active panel: it leaves the others' clock, where it stands.
        if (clock_ && panel->archive().clock() == clock_)
            panel->archive().follow(nullptr);
        return {panel};
    }
    if (!clock_)
        clock_ = std::make_shared<PlaybackClock>();
    std::vector<CStaticEx*> group;
    bool anyOnClock = false;
    for (CStaticEx* p : panels()) {
        if (p != nullptr && p->archiveActive()) {
            group.push_back(p);
            anyOnClock = anyOnClock || p->archive().clock() == clock_;
        }
    }
    // If a panel already follows the clock, the clock is left alone and newcomers adopt its time.
    // Otherwise it may still hold an old position, so it takes over the target's speed, pause
    // state and position before anyone follows it.
    if (!anyOnClock) {
        // The first time: the others join the target where it is.
        const PlaybackStatus status = panel->archive().status();
        clock_->setSpeed(status.speed);
        clock_->setPaused(status.paused);
        clock_->seek(status.positionUs);
    }
    for (CStaticEx* p : group)
        if (p->archive().clock() != clock_)
            p->archive().follow(clock_);
    // The target first: commands go through it.
    std::stable_partition(group.begin(), group.end(), [&](CStaticEx* p) { return p == panel; });
    return group;
}

void CPlayerDlg::onStepForward() {
    const auto group = localGroup();
    if (group.empty())
        return;
    // Pausing first lets the button be used while recordings run as well as when they stand still.
    group.front()->archive().pause();
    group.front()->archive().step(+1);
    showLocalSpeed();
}

void CPlayerDlg::onStepBackward() {
    const auto group = localGroup();
    if (group.empty())
        return;
    group.front()->archive().pause();
    group.front()->archive().step(-1);
    showLocalSpeed();
}

void CPlayerDlg::onSpeedChosen(int index) {
    const auto group = localGroup();
    if (group.empty() || index < 0)
        return;
    // The speed is set before play, so playback goes on at the new one. Choosing a speed also ends
    // a pause.
    group.front()->archive().setSpeed(speed_->itemData(index).toDouble());
    group.front()->archive().play();
}

void CPlayerDlg::showLocalSpeed() {
    if (speed_ == nullptr || !target_ || !target_->archiveActive())
        return;
    // A speed that is not in the list gives -1, and the picker then keeps what it showed.
    const int at = speed_->findData(target_->archive().status().speed);
    if (at >= 0)
        speed_->setCurrentIndex(at);
}

}  // namespace halvue
