// CMarloCamDlg: the playback control dialog, made hidden at start-up and pointed at the active
// panel.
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
    dialog->hide();
    playbackDialog = dialog;
    QPointer<CPlayerDlg> guarded = dialog;
    pointPlaybackDialog = [guarded](CStaticEx* panel) {
        if (guarded)
            guarded->SetTarget(panel);
    };
}

}  // namespace halvue
