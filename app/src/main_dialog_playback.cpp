// CMarloCamDlg: the playback window, made hidden at start-up and pointed at the active panel,
// with the recordings its time line shows.
#include <utility>

#include "halvue/app/main_dialog.h"
#include "halvue/app/view_mode.h"
#include "halvue/playback.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

// Sets up the playback window and opens recordings and video files on the panels. The dialog is
// created hidden with the active panel as its target, and it reads cameras, panels and the target
// through callbacks, so panels_ must be filled first. When a panel reports kOpened,
// applyRecordedMount turns the view to the mount the recording carries. openVideoFile can claim
// that choice for its caller through modeChosen_.
void CMarloCamDlg::initPlaybackDialog() {
    auto* dialog = new CPlayerDlg(this);
    dialog->SetOwner(this);
    dialog->SetTarget(panels_[activePanel_.load()]);
    dialog->refreshOwner = [this] {
        refreshButtonPictures();
        refreshEnabling();
    };
    // Cameras recorded on this computer play from their segments, in step on "All VIEW"; the
    // time line shows the same list.
    dialog->SetRecordings(recordedFiles_);
    dialog->cameraOf = [this](CStaticEx* panel) {
        return panel != nullptr ? panelCamera_[static_cast<size_t>(panel->index())] : 0;
    };
    dialog->allView = [this] { return target() == 0; };
    dialog->panels = [this] { return std::vector<CStaticEx*>(panels_.begin(), panels_.end()); };
    // A recording that says how its camera hangs shows in that mount.
    for (CStaticEx* panel : panels_) {
        connect(panel, &CStaticEx::archiveReport, this,
                [this](int index, int kind, qint64, const QString&) {
                    if (kind != static_cast<int>(PlaybackReport::Kind::kOpened))
                        return;
                    applyRecordedMount(index);
                });
    }
    dialog->hide();
    playbackDialog_ = dialog;
}

void CMarloCamDlg::pointPlaybackDialog(CStaticEx* panel) {
    if (playbackDialog_)
        playbackDialog_->SetTarget(panel);
}

void CMarloCamDlg::applyRecordedMount(int index) {
    // The flag is used up by this read, so a mode chosen by the caller holds for one opening and
    // the next recording follows its own mount again.
    if (std::exchange(modeChosen_[static_cast<size_t>(index)], false))
        return;
    const int mount = panels_[index]->archive().status().mount;
    int bits = 0;
    // The mount may come as the mode code's own bits or as a plain number: 1 becomes kMountDesk.
    // Other values leave the view as it is.
    switch (mount) {
        case kMountOrth:
        case kMountDesk:
        case kMountCeil:
            bits = mount;
            break;
        case 0:
            bits = kMountOrth;
            break;
        case 1:
            bits = kMountDesk;
            break;
        case 2:
            bits = kMountCeil;
            break;
        default:
            return;
    }
    const int code = modeCode_[static_cast<size_t>(index)];
    // The low four bits hold the projection and the next four the mount. A low part of 3 is kept,
    // while 0 falls back to kProjAround.
    const int projection = (code & 0x0F) != 0 ? code & 0x0F : kProjAround;
    if ((code & 0xF0) != bits)
        applyModeCode(index, bits | projection);
}

bool CMarloCamDlg::openVideoFile(int index, const QString& path, int mode) {
    if (index < 0 || index >= kPanelCount)
        return false;
    CStaticEx* panel = panels_[index];
    activatePanel(index, ActivateForm::kClick);
    // Set before the open, so that the kOpened report finds it whenever it arrives. A negative
    // mode leaves the choice to the recording.
    modeChosen_[static_cast<size_t>(index)] = mode >= 0;
    if (!panel->OpenVideoFile(path))
        return false;
    if (mode >= 0)
        panel->SetMode(mode);
    refreshEnabling();
    return true;
}

void CMarloCamDlg::chooseVideoFile(int index) {
    const QString path = services_->chooseFile(
        this, tr("Open Video File"), tr("Videos (*.mkv *.mp4 *.avi *.mov *.ts);;All files (*)"));
    if (!path.isEmpty())
        openVideoFile(index, path);
}

}  // namespace halvue
