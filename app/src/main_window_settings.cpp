// CMarloCamDlg: the Setting command's dialog.
#include "halvue/app/main_dialog.h"
#include "halvue/stream.h"
#include "halvue/ui/settings_dialog.h"

namespace halvue {

void CMarloCamDlg::initSettingsDialog() {
    runSettingsDialog = [this](CameraList& cameras, PathSettings& path) {
        CSettingDlg dialog(cameras, settingsExtras, path, this);
        const int32_t hardware = LoadHardwareDecoding(configFile_);
        dialog.setHardwareDecoding(hardware);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Decoders opened from now on (the next connect of each panel) follow the choice.
        if (dialog.hardwareDecoding() != hardware &&
            SaveHardwareDecoding(configFile_, dialog.hardwareDecoding()) == 0)
            SetHardwareDecoding(dialog.hardwareDecoding() == kHardwareDecodingOff
                                    ? HardwareDecoding::kOff
                                    : HardwareDecoding::kAutomatic);
        dialog.takeCameras(cameras, settingsExtras);
        path = dialog.path();
        return true;
    };
}

}  // namespace halvue
