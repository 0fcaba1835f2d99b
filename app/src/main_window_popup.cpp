// CMarloCamDlg: the PopUp command of the panel menu.
#include "halvue/app/main_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

void CMarloCamDlg::onPopUp(int panel) {
    if (panel < 0 || panel >= kPanelCount)
        return;
    panels_[panel]->TogglePopup();
}

}  // namespace halvue
