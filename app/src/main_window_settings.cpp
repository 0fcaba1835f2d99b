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
        const int32_t subStreams = LoadSubStreams(configFile_);
        dialog.setSubStreams(subStreams);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Decoders opened from now on (the next connect of each panel) follow the choice.
        if (dialog.hardwareDecoding() != hardware &&
            SaveHardwareDecoding(configFile_, dialog.hardwareDecoding()) == 0)
            SetHardwareDecoding(dialog.hardwareDecoding() == kHardwareDecodingOff
                                    ? HardwareDecoding::kOff
                                    : HardwareDecoding::kAutomatic);
        // Panels follow the sub-stream choice at their next repaint.
        if (dialog.subStreams() != subStreams &&
            SaveSubStreams(configFile_, dialog.subStreams()) == 0)
            SetSubStreamsAutomatic(dialog.subStreams() == kSubStreamsAutomatic);
        dialog.takeCameras(cameras, settingsExtras);
        path = dialog.path();
        return true;
    };
}

}  // namespace halvue
