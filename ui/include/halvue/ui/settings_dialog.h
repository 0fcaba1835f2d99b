// CSettingDlg, the modal "Setting" dialog: the "Camera List" and "Path" pages over copies of
// camera entries 1..32 and of the path settings.
#pragma once

#include <QDialog>

#include <array>

#include "halvue/config.h"
#include "halvue/ui/cam_list_page.h"
#include "halvue/ui/path_page.h"

class QComboBox;
class QTabWidget;

namespace halvue {

// GUI-thread dialog. It works on its own copies; the caller takes them back after OK and
// decides what to store. Nothing here writes the configuration file.
class CSettingDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTabControl = 1025;

    // Copies entries 1..32 of `cameras` and `path`, and fills both pages from them.
    CSettingDlg(const CameraList& cameras, const PathSettings& path, QWidget* parent = nullptr);
    // The same with each entry's stream address, lens and fitted circle.
    CSettingDlg(const CameraList& cameras, const CameraExtraList& extras, const PathSettings& path,
                QWidget* parent = nullptr);

    // OK: reads the list rows and the path page back into the copies, then closes with
    // Accepted. Cancel and closing the window keep the copies as they were given.
    void accept() override;

    // Writes the copies into entries 1..32 of `cameras`; entry 0 is not touched.
    void takeCameras(CameraList& cameras) const;
    void takeCameras(CameraList& cameras, CameraExtraList& extras) const;
    const PathSettings& path() const { return path_; }
    // "Hardware decoding": kHardwareDecodingAutomatic or kHardwareDecodingOff, for every camera.
    void setHardwareDecoding(int32_t value);
    int32_t hardwareDecoding() const;
    // "Sub-streams": kSubStreamsAutomatic or kSubStreamsMainOnly, for every camera.
    void setSubStreams(int32_t value);
    int32_t subStreams() const;

    CSetCamListDlg* cameraPage() const { return cameraPage_; }
    CSetPathDlg* pathPage() const { return pathPage_; }
    QTabWidget* tabs() const { return tabs_; }

private:
    QTabWidget* tabs_ = nullptr;
    CSetCamListDlg* cameraPage_ = nullptr;
    CSetPathDlg* pathPage_ = nullptr;
    QComboBox* hardwareDecoding_ = nullptr;
    QComboBox* subStreams_ = nullptr;
    std::array<Camera, kMaxCameras> cameras_{};
    std::array<CameraExtra, kMaxCameras> extras_{};
    PathSettings path_{};
};

}  // namespace halvue
