#include "halvue/ui/settings_dialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace halvue {

CSettingDlg::CSettingDlg(const CameraList& cameras, const PathSettings& path, QWidget* parent)
    : CSettingDlg(cameras, CameraExtraList{}, path, parent) {}

CSettingDlg::CSettingDlg(const CameraList& cameras, const CameraExtraList& extras,
                         const PathSettings& path, QWidget* parent)
    : QDialog(parent), path_(path) {
    setObjectName(QStringLiteral("130"));
    setWindowTitle(tr("Setting"));
    for (int i = 0; i < kMaxCameras; ++i) {
        cameras_[i] = cameras[i + 1];
        extras_[i] = extras[i + 1];
    }

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QString::number(kTabControl));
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

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addWidget(buttons);

    for (int i = 0; i < kMaxCameras; ++i) cameraPage_->addEntryRow(cameras_[i], extras_[i]);
    pathPage_->LoadPage(path_);
}

void CSettingDlg::accept() {
    cameraPage_->readRows(cameras_, extras_);
    pathPage_->SavePage(path_);
    QDialog::accept();
}

void CSettingDlg::takeCameras(CameraList& cameras) const {
    for (int i = 0; i < kMaxCameras; ++i) cameras[i + 1] = cameras_[i];
}

void CSettingDlg::takeCameras(CameraList& cameras, CameraExtraList& extras) const {
    takeCameras(cameras);
    for (int i = 0; i < kMaxCameras; ++i) extras[i + 1] = extras_[i];
}

}  // namespace halvue
