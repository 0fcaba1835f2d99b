// CMarloCamDlg: the commands of the control column.
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSoundEffect>

#include <mutex>
#include <vector>

#include "halvue/app/button_pictures.h"
#include "halvue/app/main_dialog.h"
#include "halvue/app/window_archive.h"
#include "halvue/platform/profile.h"
#include "halvue/ui.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// The button that a view-mode control id stands for.
std::optional<ModeButton> ModeButtonFor(int controlId) {
    // Ids outside the seven give nullopt, on which onModeButton returns without touching a panel.
    switch (controlId) {
        case ctl::kOrth:
            return ModeButton::kOrth;
        case ctl::kDesk:
            return ModeButton::kDesk;
        case ctl::kCeil:
            return ModeButton::kCeil;
        case ctl::kRing:
            return ModeButton::kRing;
        case ctl::kAround:
            return ModeButton::kAround;
        case ctl::kPano:
            return ModeButton::kPano;
        case ctl::kAround4:
            return ModeButton::kAround4;
        default:
            return std::nullopt;
    }
}

// First picture id of each view-mode button, by control id 1002..1008.
constexpr int kPictureBase[7] = {133, 139, 136, 145, 151, 148, 142};

}  // namespace

template <class Fn>
void CMarloCamDlg::forEachTarget(Fn fn) {
    // Target 0 means every panel; with another value only the active one is handled.
    if (target() == 0) {
        for (int i = 0; i < kPanelCount; ++i) fn(i, panels_[i]);
    } else {
        // Read once, so that the index and the panel given to fn belong together even if the
        // active panel changes meanwhile.
        const int a = activePanel_.load();
        fn(a, panels_[a]);
    }
}

// Stores the view code and puts it into effect. The code outlives Adjust, which sets a renderer
// mode without changing modeCode_. What a code means to the renderer depends on the dewarp box
// too, so onDewarp has to call this again when the box changes.
void CMarloCamDlg::applyModeCode(int index, int code) {
    modeCode_[index] = code;
    CStaticEx* p = panels_[index];
    const RendererMode mode = RendererModeForCode(code, dewarpChecked());
    p->SetMode(mode.mode);
    // The flip is written to the context and to flipBits in one renderer access, so the two agree
    // when it ends.
    p->withRendererState([&](RendererAccess& renderer) {
        dwrpSetFlip(renderer.context(), mode.mirror);
        renderer.state().flipBits = mode.mirror;
    });
}

// --- Live ---------------------------------------------------------------------------------

const CameraExtra& CMarloCamDlg::extraOf(const Camera& entry) const {
    // Static because a reference is returned: it must outlive the call.
    static const CameraExtra kNone;
    const Camera* first = config_.cameras.data();
    // The slot is found from the entry's address, not its contents. The element at first + 3 gives
    // extras[3], while a copy of that same camera lies outside the array and gets the default
    // extras.
    if (&entry < first || &entry >= first + kCameraSlots)
        return kNone;
    return config_.extras[static_cast<size_t>(&entry - first)];
}

// Works as a switch with three cases. An idle panel is set up and then started; one with only a
// live session running skips the set-up and goes to ToggleLive; one in playback or with a connect
// pending is disconnected.
void CMarloCamDlg::startPanelWith(int index, const Camera& entry) {
    CStaticEx* p = panels_[index];
    PanelCore& c = *p->core();
    if (!c.session().liveRunning() && !c.session().playbackRunning() &&
        !c.session().connectPending()) {
        // The Live button shows the state of the active panel alone, so starting another panel
        // must not change its text.
        if (index == activePanel_.load()) {
            live_->setText(tr("Stop"));
            refreshEnabling();
        }
        p->setText(tr("Now Connecting..."));
        panelNotes_[index].clear();
        p->SetCamera(entry, extraOf(entry));
        const Camera* first = config_.cameras.data();
        // The slot is what the archive code records by. An entry from outside the list becomes 0,
        // for which startSourceRecording does nothing.
        panelCamera_[static_cast<size_t>(index)] =
            &entry >= first && &entry < first + kCameraSlots ? static_cast<int>(&entry - first) : 0;
        p->SetSettings(config_.path);
    }
    if (!c.session().playbackRunning() && !c.session().connectPending()) {
        // Marked before the toggle, so the panel already counts as connecting while ToggleLive
        // runs.
        c.session().markConnectPending();
        p->ToggleLive();
    } else {
        p->Disconnect();
    }
}

void CMarloCamDlg::onLive(bool shift) {
    const Camera& selected = config_.cameras[selectedCamera_];
    if (selected.enabled == 0 || selected.type == kCameraTypePlaceholder)
        return;
    // A plain click acts on the active panel with the camera chosen in the window; with Shift each
    // panel is handled with its own saved selection.
    if (!shift) {
        startPanelWith(activePanel_.load(), selected);
    } else {
        for (int i = 0; i < kPanelCount; ++i) {
            const int selection = config_.app.cameraSelection[i];
            if (selection == 0)
                continue;
            // The selection is a rank in the camera list, not a slot, and has to be translated
            // before it can index cameras. A rank without a camera leaves the panel alone.
            const auto entry = CameraByRank(config_.cameras, selection);
            if (!entry)
                continue;
            if (deferWhileHidden(i))
                continue;
            startPanelWith(i, config_.cameras[*entry]);
        }
    }
    refreshButtonPictures();
    refreshEnabling();
}

// --- View modes ---------------------------------------------------------------------------

void CMarloCamDlg::onModeButton(int controlId) {
    const auto button = ModeButtonFor(controlId);
    if (!button)
        return;
    const bool dewarp = dewarpChecked();
    bool changed = false;
    forEachTarget([&](int i, CStaticEx* p) {
        const int c = modeCode_[i];
        // An unchanged code means the button has no effect in the panel's present view, so the
        // panel is passed over.
        const int n = NextViewModeCode(c, *button, dewarp);
        if (n == c)
            return;
        if (*button == ModeButton::kRing) {
            // The flag is cleared together with the inset because onSmall toggles from the flag:
            // left at 1, the next press would hide an inset that is already hidden.
            insetShown_[i] = 0;
            p->SetInsetVisible(0);
        }
        applyModeCode(i, n);
        changed = true;
    });
    if (changed) {
        refreshEnabling();
        refreshButtonPictures();
    }
}

void CMarloCamDlg::onCenter() {
    forEachTarget([](int, CStaticEx* p) {
        p->withRenderer([](dwrpContext* context) { dwrpResetView(context); });
    });
}

void CMarloCamDlg::onSmall() {
    forEachTarget([&](int i, CStaticEx* p) {
        int mode = 0;
        // A panel whose renderer cannot be reached is skipped, since its mode is then unknown.
        if (!p->withRenderer([&](dwrpContext* context) { dwrpGetMode(context, &mode); }))
            return;
        // Mode 5 is the one onAdjust sets. In it, and in mode 0, the inset and its flag stay as
        // they are.
        if (mode == 0 || mode == 5)
            return;
        // Each panel flips its own flag. With all panels targeted, flags 1 and 0 become 0 and 1;
        // they are not brought to a common state.
        insetShown_[i] = insetShown_[i] != 0 ? 0 : 1;
        p->SetInsetVisible(insetShown_[i]);
    });
}

void CMarloCamDlg::onAdjust() {
    const bool on = adjustChecked();
    forEachTarget([&](int i, CStaticEx* p) {
        if (on) {
            insetShown_[i] = 0;
            p->SetInsetVisible(0);
            // Set directly and not through applyModeCode, so modeCode_ keeps the view to return
            // to. With 0x21 stored, turning Adjust off applies 0x21 again; the inset stays hidden,
            // as its flag was cleared.
            p->SetMode(5);
        } else {
            applyModeCode(i, modeCode_[i]);
        }
    });
    refreshButtonPictures();
    refreshEnabling();
}

// "Auto fit": the image circle found in a panel's frame.
void CMarloCamDlg::onAutoFit() {
    std::vector<int> targets;
    if (target() == 0) {
        for (int i = 0; i < kPanelCount; ++i) targets.push_back(i);
    } else {
        targets.push_back(activePanel_.load());
    }
    for (const int i : targets) {
        CStaticEx* p = panels_[i];
        if (!p->running())
            continue;
        FittedCircle circle;
        // Without a frame, or without a circle in it, circle keeps its initial values, and both
        // cases end at the check of valid() below.
        if (const auto frame = p->core()->frames().currentFrame()) {
            const void* planes[3] = {frame->planes[0], frame->planes[1], frame->planes[2]};
            if (dwrpFindImageCircle(frame->layout, frame->width, frame->height, planes,
                                    frame->pitches, &circle.cx, &circle.cy, &circle.radius) == 1) {
                // The frame size is kept with the circle because its centre and radius were
                // measured in a frame of that size.
                circle.frameWidth = frame->width;
                circle.frameHeight = frame->height;
            }
        }
        if (!circle.valid()) {
            services_->warn(this, windowTitle(), tr("VIEW%1: no image circle found").arg(i + 1));
            continue;
        }
        // The panel's core keeps the circle, and the call below gives it to the present renderer
        // context as well, so the picture need not wait for a new session.
        p->core()->setFittedCircle(circle);
        p->withRenderer([&](dwrpContext* context) {
            dwrpSetImageCircle(context, circle.cx, circle.cy, circle.radius);
        });
        p->update();
        // Kept with the camera, so the circle is used wherever and whenever it is shown.
        const int selection = config_.app.cameraSelection[i];
        // A panel with no camera selected, or with a rank that leads to no slot, still uses the
        // circle, but nothing is saved.
        if (const auto slot =
                selection != 0 ? CameraByRank(config_.cameras, selection) : std::nullopt) {
            config_.extras[static_cast<size_t>(*slot)].circle = circle;
            SaveCameraExtra(configFile_, *slot, config_.extras[static_cast<size_t>(*slot)]);
        }
    }
}

void CMarloCamDlg::onDewarp() {
    const bool on = dewarpChecked();
    // DewarpSwitchCode turns each stored code into its counterpart for the new state of the box;
    // applyModeCode then reads the box itself, so both work from the same state.
    forEachTarget([&](int i, CStaticEx*) { applyModeCode(i, DewarpSwitchCode(modeCode_[i], on)); });
    refreshEnabling();
    refreshButtonPictures();
}

void CMarloCamDlg::onSpeedChanged(int value) {
    // The speed belongs to the active panel even when the target is all panels.
    // refreshButtonPictures brings the slider back to the value stored for whichever panel is
    // active.
    speed_[activePanel_.load()].store(value);
}

// --- Capture ------------------------------------------------------------------------------

void CMarloCamDlg::onJpeg() {
    // Collected over the targets so that the shutter sounds once for several panels and stays
    // silent when none of them is running.
    bool requested = false;
    forEachTarget([&](int, CStaticEx* p) {
        if (!p->running())
            return;
        p->core()->requestSnapshot();
        requested = true;
    });
    if (requested)
        playShutter();
}

void CMarloCamDlg::playShutter() {
    ++shutterPlays_;
    // Created at the first snapshot and reused after that; the dialog is its parent and deletes
    // it.
    if (shutter_ == nullptr) {
        shutter_ = new QSoundEffect(this);
        shutter_->setSource(QUrl(QStringLiteral("qrc:/halvue/shutter.wav")));
    }
    shutter_->play();
}

void CMarloCamDlg::onRecStart() {
    forEachTarget([this](int i, CStaticEx* p) {
        p->RecStart();
        // Does its work only for a camera whose recording kind is the stream, and only while the
        // panel shows it.
        startSourceRecording(i);
    });
    // Called at once so that the panels' recording marks do not wait for the next timer tick.
    refreshArchive();
}

void CMarloCamDlg::onRecStop() {
    forEachTarget([this](int i, CStaticEx* p) {
        p->RecStop();
        // Source recordings belong to the camera slot, not the panel, so stopping here also ends
        // the manual recording for another panel that shows the same camera.
        stopSourceRecording(i);
    });
    refreshArchive();
}

// --- Dialogs ------------------------------------------------------------------------------

void CMarloCamDlg::onPlayback() {
    if (!playbackDialog_)
        return;
    playbackDialog_->setVisible(!playbackDialog_->isVisible());
}

void CMarloCamDlg::onSetting() {
    // The dialog works on copies; when it is cancelled, config_ is untouched.
    CameraList cameras = config_.cameras;
    PathSettings path = config_.path;
    CameraExtraList extras = config_.extras;
    if (!services_->runSettingsDialog(this, configFile_, cameras, extras, path))
        return;
    // The file may have changed while the dialog was open; the lock keeps it as read until saved.
    platform::ProfileLock lock(configFile_);
    KeepOtherWritersChanges(configFile_, config_, cameras, extras, path);
    // Kept before the new extras go in: applySettings could otherwise find only the new ones in
    // config_ and have nothing to compare them with.
    const CameraExtraList extrasBefore = config_.extras;
    config_.extras = extras;
    applySettings(cameras, path, &extrasBefore);
}

void CMarloCamDlg::applySettings(const CameraList& cameras, const PathSettings& path,
                                 const CameraExtraList* extrasBefore) {
    const CameraList before = config_.cameras;
    // Without extrasBefore the present extras serve as the old ones, so the comparison finds no
    // change in them.
    const CameraExtraList extras = extrasBefore != nullptr ? *extrasBefore : config_.extras;
    // Starts at 1 because slot 0 stands for no camera and keeps its entry.
    for (int j = 1; j < kCameraSlots; ++j) config_.cameras[j] = cameras[j];
    config_.path = path;
    const int a = activePanel_.load();
    panels_[a]->core()->endDrag();
    // Must follow the assignment of the path, since the index is built from config_.path.
    services_->buildRecordedFileIndex(recordedFiles_, config_.path);
    // The settings stay in use for this run either way; the user must know they are not kept.
    if (const int saved = config_.saveCameraListAndPath(configFile_); saved != 0) {
        services_->warn(this, tr("Error"),
                        tr("The settings could not be saved to %1: %2.")
                            .arg(QString::fromStdString(configFile_.string()),
                                 QString::fromUtf8(platform::ProfileResultText(saved))));
    }
    // Receives the old cameras and extras, while config_ already holds the new ones. It runs after
    // a failed save too.
    applyCameraChanges(before, extras);
    // The continuous recorders follow the cameras' record settings as they now stand.
    refreshArchive();
}

void CMarloCamDlg::onVersion() {
    services_->showAbout(this);
}

int CMarloCamDlg::preparePlayback() {
    const int a = activePanel_.load();
    CStaticEx* p = panels_[a];
    // A playback already running keeps its camera and settings; only the dialog is pointed at the
    // panel again.
    if (!p->core()->session().playbackRunning()) {
        // currentIndex() is -1 when nothing is selected in the box, which max turns into 0, no
        // camera.
        config_.app.cameraSelection[a] = std::max(0, cameraCombo_->currentIndex());
        p->SetCamera(config_.cameras[selectedCamera_], config_.extras[selectedCamera_]);
        p->SetSettings(config_.path);
        // The camera whose local recordings PLAY looks for.
        panelCamera_[static_cast<size_t>(a)] = selectedCamera_;
    }
    pointPlaybackDialog(p);
    return 1;
}

// --- Enabling and pictures ----------------------------------------------------------------

void CMarloCamDlg::refreshEnabling() {
    const Camera& selected = config_.cameras[selectedCamera_];
    live_->setEnabled(selected.enabled != 0 && selected.type != kCameraTypePlaceholder);
    const int a = activePanel_.load();
    const bool running = panels_[a]->running();
    // A running panel switches to the camera chosen.
    cameraCombo_->setEnabled(true);
    setting_->setEnabled(true);

    const bool all = target() == 0;
    const bool adjust = adjustChecked();
    const bool dewarp = dewarpChecked();
    const int code = modeCode_[a];
    // With all panels targeted the state of the active one must not lock a control, as another may
    // be able to use it: rule(false) is then true.
    auto rule = [all](bool condition) { return all || condition; };
    for (QWidget* w : std::initializer_list<QWidget*>{up_, down_, left_, right_, zoomIn_, zoomOut_,
                                                      center_, slider_}) {
        w->setEnabled(rule(running));
    }
    // The last digit of a code is its projection and the one before it the mount; these are
    // projection 1 under three mounts.
    small_->setEnabled(rule(running && code != 0x11 && code != 0x21 && code != 0x41 && !adjust));
    const bool mountOk = running && !adjust;
    // The mode button ids are consecutive, so an id less kOrth is the index here, in modeSelected_
    // and in kPictureBase.
    modeButtons_[ctl::kOrth - ctl::kOrth]->setEnabled(rule(mountOk));
    modeButtons_[ctl::kDesk - ctl::kOrth]->setEnabled(rule(mountOk));
    modeButtons_[ctl::kCeil - ctl::kOrth]->setEnabled(rule(mountOk));
    modeButtons_[ctl::kAround - ctl::kOrth]->setEnabled(rule(dewarp && mountOk));
    // This button and the next one also need a mount other than Orth.
    modeButtons_[ctl::kAround4 - ctl::kOrth]->setEnabled(
        rule(dewarp && mountOk && (code & kMountOrth) == 0));
    modeButtons_[ctl::kPano - ctl::kOrth]->setEnabled(
        rule(dewarp && mountOk && (code & kMountOrth) == 0));
    modeButtons_[ctl::kRing - ctl::kOrth]->setEnabled(rule(dewarp && mountOk));
    for (QWidget* w :
         std::initializer_list<QWidget*>{adjust_, jpeg_, recStart_, recStop_, rotate_}) {
        w->setEnabled(rule(running));
    }
    presetGroup_->setEnabled(rule(running));
    // The Adjust condition stands outside rule(), so it is required even when all panels are
    // targeted.
    autoFit_->setEnabled(rule(running) && adjust);
    for (CStaticPreSet* cell : presetCells_) {
        cell->setEnabled(rule(running));
        cell->update();
    }
    // Off while the presets rotate, whatever the target: Set would overwrite the preset on show.
    const bool setClear = !rotate_->isChecked() && rule(running);
    presetSet_->setEnabled(setClear);
    presetClear_->setEnabled(setClear);
    // The camera stays fixed while the presets rotate.
    if (rotate_->isChecked())
        cameraCombo_->setEnabled(false);
}

bool CMarloCamDlg::modeButtonSelected(int controlId) const {
    return modeSelected_[controlId - ctl::kOrth];
}

void CMarloCamDlg::setModeButtonSelected(int controlId, bool selected) {
    const int k = controlId - ctl::kOrth;
    modeSelected_[k] = selected;
    // Each button has three pictures in a row. Index 1 has base 136: 136 is the plain face, 137
    // the selected one, and 138 takes the last place in both states.
    const int b = kPictureBase[k];
    if (selected) {
        modeButtons_[k]->loadPictures(ButtonPicture(b + 1), ButtonPicture(b + 1),
                                      ButtonPicture(b + 1), ButtonPicture(b + 2));
    } else {
        modeButtons_[k]->loadPictures(ButtonPicture(b), ButtonPicture(b + 1), ButtonPicture(b),
                                      ButtonPicture(b + 2));
    }
}

// Brings the buttons, the Live text and the slider in line with the active panel alone, whatever
// the target.
void CMarloCamDlg::refreshButtonPictures() {
    const int a = activePanel_.load();
    const int c = modeCode_[a];
    const int mount = c & 0xF0;
    auto selectMount = [&](int which) {
        for (int id : {ctl::kOrth, ctl::kDesk, ctl::kCeil}) setModeButtonSelected(id, id == which);
    };
    // Codes 0, 1 and 2 have no mount digit and name the mount by their whole value: for c = 1,
    // mount is 0 and the second branch selects Desk.
    if (mount == kMountOrth || c == 0) {
        selectMount(ctl::kOrth);
    } else if (mount == kMountDesk || c == 1) {
        selectMount(ctl::kDesk);
    } else if (mount == kMountCeil || c == 2) {
        selectMount(ctl::kCeil);
    }
    if (c & (kMountOrth | kMountDesk | kMountCeil)) {
        // Matches no control id, so a projection not listed below leaves all four buttons
        // unselected.
        int which = 0;
        switch (c & 0x0F) {
            case kProjRing:
                which = ctl::kRing;
                break;
            case kProjAround:
                which = ctl::kAround;
                break;
            case kProjPano:
                which = ctl::kPano;
                break;
            case kProjAround4:
                which = ctl::kAround4;
                break;
            default:
                break;
        }
        for (int id : {ctl::kRing, ctl::kAround, ctl::kPano, ctl::kAround4})
            setModeButtonSelected(id, id == which);
    }
    const PanelCore& core = *panels_[a]->core();
    // A pending connect also reads Stop, because pressing the button then ends the attempt through
    // startPanelWith.
    live_->setText(panels_[a]->running() || core.session().connectPending() ? tr("Stop")
                                                                            : tr("Live"));
    {
        // Blocks the slider's signals so that showing a stored speed is not taken for a move by
        // the user and sent to onSpeedChanged.
        const QSignalBlocker block(slider_);
        slider_->setValue(speed_[a].load());
    }
    // Comes after the projection choice and overrides it: with dewarping off, Ring is shown as
    // selected whatever the code says.
    if (!dewarpChecked()) {
        for (int id : {ctl::kRing, ctl::kAround, ctl::kPano, ctl::kAround4})
            setModeButtonSelected(id, id == ctl::kRing);
    }
    for (CButtonDelta* b : modeButtons_) b->update();
}

// --- Messages from the panels -------------------------------------------------------------

void CMarloCamDlg::handleSessionStarted(const SessionStarted& event) {
    if (event.panel < 0 || event.panel >= kPanelCount)
        return;
    // The picture and the Live/Stop face follow the running session.
    panels_[event.panel]->update();
    refreshButtonPictures();
    refreshEnabling();
}

void CMarloCamDlg::handleSessionEnded(const SessionEnded& event) {
    const int index = event.panel;
    if (index < 0 || index >= kPanelCount)
        return;
    CStaticEx* p = panels_[index];
    PanelCore& c = *p->core();
    const bool failed = event.result != kSessionStopped;
    // Asked before anything else is done. After a yes the panel has already been started again,
    // and the steps below would disturb the new attempt.
    if (failed && offerCertificate(index)) {
        refreshButtonPictures();
        refreshEnabling();
        return;
    }
    if (failed) {
        // The panel could not open or lost its stream. It reconnects by itself after its
        // back-off; here only the recording is closed, to go on in a new file once it runs.
        const int selection = config_.app.cameraSelection[index];
        const auto entry = selection != 0 ? CameraByRank(config_.cameras, selection) : std::nullopt;
        // Called before entry is looked at, since the recording has to be closed in both cases;
        // the result counts only if there is a camera to reconnect to.
        const bool resumeRecording = p->OnSessionRestart();
        if (entry) {
            // While this mark is set the panel still counts as showing its camera, so
            // refreshArchive lets a manual source recording go on through the back-off.
            c.session().markConnectPending();
            if (index == activePanel_.load()) {
                live_->setText(tr("Stop"));
                refreshEnabling();
            }
            p->setText(tr("Now Connecting..."));
            if (resumeRecording)
                p->startRecordingTimer();
        } else {
            // The camera was taken off the panel meanwhile: nothing to reconnect to.
            p->Disconnect();
            // Left set, the mark would keep the Live button on Stop and the camera counted as
            // shown, though no connection is coming.
            c.session().clearConnectPending();
            p->setText(idleText(index));
        }
    } else {
        // A new session may already run or be pending when the end of the old one arrives; its
        // text on the panel must then stay.
        const bool idle = !c.session().liveRunning() && !c.session().playbackRunning();
        if (idle && !c.session().connectPending())
            p->setText(idleText(index));
        p->OnSessionEnded();
        if (idle) {
            if (adjustChecked()) {
                adjust_->setChecked(false);
                // Replaces the adjust mode with the view stored for this panel, so its next
                // session does not start in mode 5.
                applyModeCode(index, modeCode_[index]);
            }
        }
    }
    refreshButtonPictures();
    refreshEnabling();
}

void CMarloCamDlg::handleSnapshotFailed(const SnapshotFailed& event) {
    // Panels are numbered from 0 and their captions from 1: panel 0 is reported as VIEW1.
    services_->warn(this, tr("Jpeg Save Error"),
                    tr("VIEW%1 Jpeg Save Failed").arg(event.panel + 1));
}

}  // namespace halvue
