// CMarloCamDlg: the playback window, made hidden at start-up and pointed at the active panel,
// with the recordings its time line shows.
#include "halvue/app/main_dialog.h"
#include "halvue/app/window_playback.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

void CMarloCamDlg::initPlaybackDialog() {
    auto* dialog = new CPlayerDlg(this);
    dialog->SetOwner(this);
    // A panel that shows a camera has that camera's recordings; an idle one those of the camera
    // PLAY would give it.
    dialog->cameraSlotOf = [this](const CStaticEx& panel) {
        const int index = panel.index();
        if (index < 0 || index >= kPanelCount)
            return 0;
        const int shown = panelCamera_[static_cast<size_t>(index)];
        return panel.running() && shown > 0 ? shown : selectedCamera_;
    };
    dialog->setRecordedFiles(recordedFiles_);
    localPlayback_ = std::make_unique<WindowPlayback>(recordedFiles_);
    dialog->setLocalPlayback(localPlayback_.get());
    dialog->SetTarget(panels_[activePanel_.load()]);
    dialog->refreshOwner = [this] {
        refreshButtonPictures();
        refreshEnabling();
    };
    dialog->hide();
    playbackDialog = dialog;
    QPointer<CPlayerDlg> guarded = dialog;
    pointPlaybackDialog = [guarded](CStaticEx* panel) {
        if (guarded)
            guarded->SetTarget(panel);
    };
}

}  // namespace halvue
