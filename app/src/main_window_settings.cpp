// CMarloCamDlg: the Setting command's dialog.
#include "halvue/app/main_dialog.h"
#include "halvue/ui/settings_dialog.h"

namespace halvue {

void CMarloCamDlg::initSettingsDialog() {
    // The dialog lives only for the call. Cameras, extras and path are taken over after it is
    // accepted; otherwise the function returns false before that step.
    runSettingsDialog = [this](CameraList& cameras, PathSettings& path) {
        CSettingDlg dialog(cameras, settingsExtras, path, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        dialog.takeCameras(cameras, settingsExtras);
        path = dialog.path();
        return true;
    };
}

}  // namespace halvue
