/*
 * Lets the user edit the camera list, the paths and two choices about decoding and streams,
 * working on copies so that the caller's data stays untouched. The constructor copies the settings
 * in and fills the two tab pages from the copies. OK reads the pages back into the copies, and the
 * caller then fetches the cameras with takeCameras. The two combo boxes bypass the copies: their
 * setters and getters work on the boxes directly.
 */
#include "halvue/ui/settings_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace halvue {

// For callers without extras: every camera starts with those of a default-constructed list.
CSettingDlg::CSettingDlg(const CameraList& cameras, const PathSettings& path, QWidget* parent)
    : CSettingDlg(cameras, CameraExtraList{}, path, parent) {}

CSettingDlg::CSettingDlg(const CameraList& cameras, const CameraExtraList& extras,
                         const PathSettings& path, QWidget* parent)
    : QDialog(parent), path_(path) {
    setObjectName(QStringLiteral("130"));
    setWindowTitle(tr("Setting"));
    // The caller's lists count cameras from 1, the members from 0: cameras[1] goes to cameras_[0],
    // and cameras[kMaxCameras] to the last element. takeCameras shifts the index back.
    for (int i = 0; i < kMaxCameras; ++i) {
        cameras_[i] = cameras[i + 1];
        extras_[i] = extras[i + 1];
    }

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QString::number(kTabControl));
    // The pages are created without a parent. addTab hands them to the tab widget, and the layouts
    // below hand that and the other widgets to the dialog, which deletes them with itself.
    cameraPage_ = new CSetCamListDlg;
    pathPage_ = new CSetPathDlg;
    tabs_->addTab(cameraPage_, tr("Camera List"));
    tabs_->addTab(pathPage_, tr("Path"));

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    ok->setToolTip(tr("Keep the changes and close"));
    QPushButton* cancel = buttons->addButton(tr("キャンセル"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setToolTip(tr("Close without keeping the changes"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSettingDlg::reject);

    // One choice for every camera: whether decoding may use the graphics hardware.
    hardwareDecoding_ = new QComboBox;
    hardwareDecoding_->setObjectName(QStringLiteral("hardwareDecoding"));
    // The setting's value travels as item data, so the texts can be translated freely. The first
    // entry must stay the default, because setHardwareDecoding falls back to index 0; the same
    // holds for the sub-streams box.
    hardwareDecoding_->addItem(tr("automatic"), kHardwareDecodingAutomatic);
    hardwareDecoding_->addItem(tr("off"), kHardwareDecodingOff);
    hardwareDecoding_->setToolTip(
        tr("Decode the cameras' video on the graphics hardware where this computer has it"));
    auto* decodingRow = new QHBoxLayout;
    auto* decodingLabel = new QLabel(tr("Hardware decoding:"));
    decodingLabel->setBuddy(hardwareDecoding_);
    decodingRow->addWidget(decodingLabel);
    decodingRow->addWidget(hardwareDecoding_);
    // And whether small panels show a camera's smaller second stream.
    subStreams_ = new QComboBox;
    subStreams_->setObjectName(QStringLiteral("subStreams"));
    subStreams_->addItem(tr("automatic"), kSubStreamsAutomatic);
    subStreams_->addItem(tr("main only"), kSubStreamsMainOnly);
    subStreams_->setToolTip(
        tr("Show a camera's smaller second stream in panels too small for "
           "the main stream's detail"));
    auto* subStreamsLabel = new QLabel(tr("Sub-streams:"));
    subStreamsLabel->setBuddy(subStreams_);
    decodingRow->addSpacing(12);
    decodingRow->addWidget(subStreamsLabel);
    decodingRow->addWidget(subStreams_);
    decodingRow->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(decodingRow);
    layout->addWidget(buttons);

    // Every slot is handed to the page in index order, whether or not a camera is set up in it.
    for (int i = 0; i < kMaxCameras; ++i) cameraPage_->addEntryRow(cameras_[i], extras_[i]);
    pathPage_->LoadPage(path_);
}

// The pages are read before QDialog::accept, which closes the dialog and emits accepted, so
// whoever reacts to that signal finds the new values in the copies.
void CSettingDlg::accept() {
    cameraPage_->readRows(cameras_, extras_);
    pathPage_->SavePage(path_);
    QDialog::accept();
}

// A value with no entry selects "automatic", so reading it back gives kHardwareDecodingAutomatic
// and not the unknown number.
void CSettingDlg::setHardwareDecoding(int32_t value) {
    const int index = hardwareDecoding_->findData(value);
    hardwareDecoding_->setCurrentIndex(index >= 0 ? index : 0);
}

// Reads the box as it stands now, whether or not OK was pressed, so the caller has to look at the
// dialog's result before using it.
int32_t CSettingDlg::hardwareDecoding() const {
    return hardwareDecoding_->currentData().toInt();
}

// Unknown values fall back to the first entry here too.
void CSettingDlg::setSubStreams(int32_t value) {
    const int index = subStreams_->findData(value);
    subStreams_->setCurrentIndex(index >= 0 ? index : 0);
}

int32_t CSettingDlg::subStreams() const {
    return subStreams_->currentData().toInt();
}

// Until accept has run, this gives back the cameras the dialog was opened with. Element 0 of the
// caller's list is not written.
void CSettingDlg::takeCameras(CameraList& cameras) const {
    for (int i = 0; i < kMaxCameras; ++i) cameras[i + 1] = cameras_[i];
}

void CSettingDlg::takeCameras(CameraList& cameras, CameraExtraList& extras) const {
    takeCameras(cameras);
    for (int i = 0; i < kMaxCameras; ++i) extras[i + 1] = extras_[i];
}

}  // namespace halvue
