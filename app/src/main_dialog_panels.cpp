// CMarloCamDlg: panels that keep running across the settings, switching a panel's camera,
// dragging cameras and panels, panels the layout hides, and the panel menu's own items
// (PopUp among them).
#include <QComboBox>
#include <QMenu>
#include <QPushButton>

#include <cstring>

#include "halvue/app/layout_geometry.h"
#include "halvue/app/main_dialog.h"

#include "halvue/app/camera_list_model.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// What a session reads of a camera: a change to any of it needs a new session. The name and
// the fitted circle are taken over while the panel runs.
bool SameConnection(const Camera& a, const CameraExtra& ax, const Camera& b,
                    const CameraExtra& bx) {
    return a.address == b.address && a.userId == b.userId && a.password == b.password &&
           a.type == b.type && a.cameraNumber == b.cameraNumber && a.streamPort == b.streamPort &&
           a.httpPort == b.httpPort && a.lensNumber == b.lensNumber && a.modelCode == b.modelCode &&
           ax.streamAddress == bx.streamAddress && ax.lens == bx.lens;
}

bool SameName(const Camera& a, const Camera& b) {
    return a.name == b.name;
}

// The rank in the camera combo of slot `slot` (0 for the placeholder or a disabled slot).
int RankOf(const CameraList& cameras, int slot) {
    if (slot <= 0 || slot >= kCameraSlots || cameras[slot].enabled == 0)
        return 0;
    int rank = 0;
    for (int j = 1; j <= slot; ++j) rank += cameras[j].enabled != 0;
    return rank;
}

// Where a panel's camera went in the edited list.
struct CameraMatch {
    int slot = 0;          // 0: gone
    bool changed = false;  // its connection differs
};

// Finds the camera of old slot `was` among the enabled entries of `now`: by its name (in its
// slot first), its connection telling whether it was edited; else, renamed, in its slot with
// the same connection. Entries may share a connection, so that alone names no camera.
CameraMatch FindCamera(const Camera& old, const CameraExtra& oldExtra, int was,
                       const CameraList& now, const CameraExtraList& nowExtras) {
    auto usable = [&](int j) {
        return now[j].enabled != 0 && now[j].type != kCameraTypePlaceholder;
    };
    auto same = [&](int j) { return SameConnection(old, oldExtra, now[j], nowExtras[j]); };
    const bool wasValid = was > 0 && was < kCameraSlots;
    if (wasValid && usable(was) && SameName(old, now[was]))
        return {was, !same(was)};
    for (int j = 1; j < kCameraSlots; ++j) {
        if (usable(j) && SameName(old, now[j]) && same(j))
            return {j, false};
    }
    for (int j = 1; j < kCameraSlots; ++j) {
        if (usable(j) && SameName(old, now[j]))
            return {j, true};
    }
    if (wasValid && usable(was) && same(was))
        return {was, false};
    return {};
}

}  // namespace

QString CMarloCamDlg::idleText(int index) const {
    return panelNotes_[index].isEmpty() ? QStringLiteral("VIEW%1").arg(index + 1)
                                        : panelNotes_[index];
}

void CMarloCamDlg::resetPanelView(int i, int wholePicture) {
    CStaticEx* p = panels_[i];
    applyModeCode(i, wholePicture);
    insetShown_[i] = 0;
    p->withRendererState([&](RendererAccess& renderer) {
        dwrpContext* context = renderer.context();
        dwrpShowInset(context, 0);
        renderer.state().insetVisible = 0;
        dwrpViewRecord record{};
        dwrpGetViewRecord(context, &record);
        record.pan = 0;
        record.tilt = 0;
        record.roll = 0;
        record.zoom = 1;
        dwrpSetViewRecord(context, &record);
    });
}

void CMarloCamDlg::applyCameraChanges(const CameraList& before,
                                      const CameraExtraList& extrasBefore) {
    // Panels that restart begin as new panels do, in the whole fisheye picture.
    const int wholePicture =
        dewarpChecked() ? kInitialViewModeCode : DewarpSwitchCode(kInitialViewModeCode, false);
    bool anyRestarted = false;
    for (int i = 0; i < kPanelCount; ++i) {
        CStaticEx* p = panels_[i];
        PanelCore& c = *p->core();
        const bool live =
            c.session().liveActive() || c.session().connectPending() || resumeWhenShown_[i];
        const int rank = config_.app.cameraSelection[i];
        const auto was = rank != 0 ? CameraByRank(before, rank) : std::nullopt;
        p->SetSettings(config_.path);
        if (!was) {
            // An empty panel has nothing to keep.
            if (!live && !c.session().playbackActive()) {
                resetPanelView(i, wholePicture);
                p->setText(QStringLiteral("VIEW%1").arg(i + 1));
                c.disarmRecordingTimer();
                p->stopRecordingTimer();
                c.setRecordingMode(1);
            }
            continue;
        }
        const CameraMatch match =
            FindCamera(before[*was], extrasBefore[*was], *was, config_.cameras, config_.extras);
        if (match.slot == 0) {
            // The camera was taken out of the list: the panel stops and says why.
            const QString name = QString::fromStdString(before[*was].name);
            resumeWhenShown_[i] = false;
            if (live || c.session().playbackActive())
                p->Disconnect();
            c.session().clearConnectPending();
            config_.app.cameraSelection[i] = 0;
            resetPanelView(i, wholePicture);
            panelNotes_[i] = tr("VIEW%1: camera \"%2\" was removed").arg(i + 1).arg(name);
            p->setText(idleText(i));
            anyRestarted = true;
            continue;
        }
        config_.app.cameraSelection[i] = RankOf(config_.cameras, match.slot);
        const Camera& entry = config_.cameras[match.slot];
        const CameraExtra& extra = config_.extras[match.slot];
        if (!match.changed) {
            // The same camera: the session goes on; the overlay takes the new name.
            if (live || c.session().playbackActive())
                c.setCamera(entry, extra);
            continue;
        }
        anyRestarted = true;
        if (c.session().playbackActive()) {
            p->Disconnect();
            c.session().clearConnectPending();
            p->setText(QStringLiteral("VIEW%1").arg(i + 1));
        }
        if (live && !resumeWhenShown_[i]) {
            p->Disconnect();
            c.session().clearConnectPending();
            resetPanelView(i, wholePicture);
            startPanelWith(i, entry);
        }
    }
    if (anyRestarted && adjustChecked()) {
        adjust_->setChecked(false);
        for (int i = 0; i < kPanelCount; ++i) applyModeCode(i, modeCode_[i]);
    }
    refillCameraCombo();
    refreshButtonPictures();
    refreshEnabling();
}

// --- Choosing, dropping and swapping cameras ---------------------------------------------

void CMarloCamDlg::onCameraPicked() {
    const int a = activePanel_.load();
    const PanelCore& c = *panels_[a]->core();
    const bool busy = c.session().liveActive() || c.session().connectPending();
    const int rank = std::max(0, cameraCombo_->currentIndex());
    if (busy && rank != config_.app.cameraSelection[a]) {
        showCameraOn(a, rank);
        return;
    }
    onCameraChosen();
}

void CMarloCamDlg::showCameraOn(int index, int rank) {
    if (index < 0 || index >= kPanelCount)
        return;
    CStaticEx* p = panels_[index];
    PanelCore& c = *p->core();
    const auto slot = CameraByRank(config_.cameras, rank);
    const bool usable = slot && *slot != 0 && config_.cameras[*slot].enabled != 0 &&
                        config_.cameras[*slot].type != kCameraTypePlaceholder;
    const bool busy =
        c.session().liveActive() || c.session().connectPending() || c.session().playbackActive();
    resumeWhenShown_[index] = false;
    panelNotes_[index].clear();
    if (busy) {
        p->Disconnect();
        c.session().clearConnectPending();
        p->setText(QStringLiteral("VIEW%1").arg(index + 1));
    }
    config_.app.cameraSelection[index] = usable ? rank : 0;
    if (index == activePanel_.load()) {
        cameraCombo_->setCurrentIndex(config_.app.cameraSelection[index]);
        onCameraChosen();
    }
    // Another camera shows on a panel that was running, or on the one it was dropped on.
    if (usable && (busy || !p->isHidden()))
        startPanelWith(index, config_.cameras[*slot]);
    refreshButtonPictures();
    refreshEnabling();
}

void CMarloCamDlg::swapPanels(int a, int b) {
    if (a == b || a < 0 || b < 0 || a >= kPanelCount || b >= kPanelCount)
        return;
    CStaticEx* pa = panels_[a];
    CStaticEx* pb = panels_[b];
    // Panels in one layout exchange their places, so the pictures move without a reconnect.
    const int sa = pa->slot();
    const int sb = pb->slot();
    const bool slotted =
        layout_ == kLayout4View || layout_ == kLayout9View || layout_ == kLayout9View2;
    if (slotted && sa > 0 && sb > 0) {
        pa->setSlot(sb);
        pb->setSlot(sa);
        applyLayout(layout_, true);
        activatePanel(a, ActivateForm::kClick);
        pa->core()->endDrag();
        return;
    }
    // Otherwise the cameras change panels: each restarts on the other's panel.
    const auto liveOf = [&](int i) {
        const PanelCore& c = *panels_[i]->core();
        return c.session().liveActive() || c.session().connectPending() || resumeWhenShown_[i];
    };
    const int rankA = config_.app.cameraSelection[a];
    const int rankB = config_.app.cameraSelection[b];
    const bool liveA = liveOf(a);
    const bool liveB = liveOf(b);
    const int codeA = modeCode_[a];
    const int codeB = modeCode_[b];
    for (int i : {a, b}) {
        resumeWhenShown_[i] = false;
        PanelCore& c = *panels_[i]->core();
        if (c.session().liveActive() || c.session().connectPending() ||
            c.session().playbackActive()) {
            panels_[i]->Disconnect();
            c.session().clearConnectPending();
            panels_[i]->setText(QStringLiteral("VIEW%1").arg(i + 1));
        }
    }
    config_.app.cameraSelection[a] = rankB;
    config_.app.cameraSelection[b] = rankA;
    applyModeCode(a, codeB);
    applyModeCode(b, codeA);
    auto start = [&](int i, int rank, bool live) {
        const auto slot = rank != 0 ? CameraByRank(config_.cameras, rank) : std::nullopt;
        if (live && slot)
            startPanelWith(i, config_.cameras[*slot]);
    };
    start(a, rankB, liveB);
    start(b, rankA, liveA);
    activatePanel(activePanel_.load(), ActivateForm::kMessage);
}

void CMarloCamDlg::connectPanelDrops(CStaticEx* panel) {
    connect(panel, &CStaticEx::cameraDropped, this, [this](int index, int slot) {
        const int rank = slot > 0 && slot < kCameraSlots && config_.cameras[slot].enabled != 0
                             ? RankOf(config_.cameras, slot)
                             : 0;
        if (rank == 0)
            return;
        activatePanel(index, ActivateForm::kMessage);
        showCameraOn(index, rank);
    });
    connect(panel, &CStaticEx::panelDropped, this,
            [this](int index, int source) { swapPanels(source, index); });
}

// --- Panels the layout hides ---------------------------------------------------------------

void CMarloCamDlg::syncHiddenPanels() {
    for (int i = 0; i < kPanelCount; ++i) {
        CStaticEx* p = panels_[i];
        PanelCore& c = *p->core();
        const bool hidden = p->isHidden() && !p->popupActive();
        if (hidden) {
            const bool live = c.session().liveActive() || c.session().connectPending();
            // A recording goes on whether or not the picture is seen.
            const bool records =
                c.recordingOn() || c.recordingTimerArmed() || p->recordingTimerRunning();
            if (live && !records && !c.session().playbackActive()) {
                p->Disconnect();
                c.session().clearConnectPending();
                p->setText(QStringLiteral("VIEW%1").arg(i + 1));
                resumeWhenShown_[i] = true;
            }
            continue;
        }
        if (!resumeWhenShown_[i])
            continue;
        resumeWhenShown_[i] = false;
        const int rank = config_.app.cameraSelection[i];
        const auto slot = rank != 0 ? CameraByRank(config_.cameras, rank) : std::nullopt;
        if (slot && !c.session().liveActive() && !c.session().connectPending() &&
            !c.session().playbackActive())
            startPanelWith(i, config_.cameras[*slot]);
    }
}

bool CMarloCamDlg::deferWhileHidden(int index) {
    CStaticEx* p = panels_[index];
    const PanelCore& c = *p->core();
    if (!p->isHidden() || p->popupActive() || c.session().liveActive() ||
        c.session().connectPending() || c.session().playbackActive())
        return false;
    resumeWhenShown_[index] = !resumeWhenShown_[index];
    return true;
}

// --- The panel menu's own items --------------------------------------------------------------

void CMarloCamDlg::reconnectNow(int panel) {
    if (panel >= 0 && panel < kPanelCount)
        panels_[panel]->ReconnectNow();
}

void CMarloCamDlg::addPanelMenuItems(QMenu* menu, int panel) {
    if (panels_[panel]->core()->session().state() != PanelState::kBackingOff)
        return;
    QAction* action = menu->addAction(tr("Reconnect now"));
    action->setData(ctl::kMenuReconnectNow);
    menu->addSeparator();
}

bool CMarloCamDlg::onPanelMenuCommand(int command) {
    if (command == ctl::kMenuReconnectNow) {
        reconnectNow(menuPanel_);
        return true;
    }
    return false;
}

void CMarloCamDlg::toggleCameraFromList(int slot) {
    if (slot <= 0 || slot >= kCameraSlots || config_.cameras[slot].enabled == 0)
        return;
    const std::vector<int> running = cameraListModel_->panelsOf(slot);
    if (!running.empty()) {
        for (int i : running) startPanelWith(i, config_.cameras[slot]);  // stops it
    } else {
        const int a = activePanel_.load();
        showCameraOn(a, RankOf(config_.cameras, slot));
        const PanelCore& c = *panels_[a]->core();
        if (!c.session().liveActive() && !c.session().connectPending())
            startPanelWith(a, config_.cameras[slot]);
    }
    refreshButtonPictures();
    refreshEnabling();
    cameraListModel_->refresh();
}

void CMarloCamDlg::onPopUp(int panel) {
    if (panel < 0 || panel >= kPanelCount)
        return;
    panels_[panel]->TogglePopup();
}

}  // namespace halvue
