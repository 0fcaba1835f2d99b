// CMarloCamDlg: the playback window, made hidden at start-up and pointed at the active panel,
// with the recordings its time line shows.
#include <QFileDialog>

#include "halvue/app/main_dialog.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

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
    dialog->hide();
    playbackDialog = dialog;
    QPointer<CPlayerDlg> guarded = dialog;
    pointPlaybackDialog = [guarded](CStaticEx* panel) {
        if (guarded)
            guarded->SetTarget(panel);
    };
}

bool CMarloCamDlg::openVideoFile(int index, const QString& path, int mode) {
    if (index < 0 || index >= kPanelCount)
        return false;
    CStaticEx* panel = panels_[index];
    activatePanel(index, ActivateForm::kClick);
    if (!panel->OpenVideoFile(path))
        return false;
    if (mode >= 0)
        panel->SetMode(mode);
    refreshEnabling();
    return true;
}

void CMarloCamDlg::chooseVideoFile(int index) {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Video File"), QString(),
        QStringLiteral("Videos (*.mkv *.mp4 *.avi *.mov *.ts);;All files (*)"));
    if (!path.isEmpty())
        openVideoFile(index, path);
}

}  // namespace halvue
