// DesktopServices: the main window's dialogs, boxes and clocks as the user meets them.
#include "halvue/app/window_services.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include <thread>

#include "halvue/app/button_pictures.h"
#include "halvue/stream.h"
#include "halvue/ui/settings_dialog.h"

namespace halvue {

namespace {

// The dialog is built whole in its constructor. Widgets and the inner row are made without a
// parent; the outer layout, installed on the dialog, hands them to it, so nothing here is deleted
// by hand.
class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent) : QDialog(parent) {
        // The translation is looked up by this context and text together, so changing either one
        // loses it unless the translation files change too.
        setWindowTitle(QCoreApplication::translate("halvue::CMarloCamDlg", "About Halvue"));
        auto* layout = new QVBoxLayout(this);
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel;
        icon->setPixmap(ApplicationIconPicture(32));
        row->addWidget(icon);
        row->addWidget(new QLabel(QStringLiteral("Halvue, Version 1.0.4.0")), 1);
        layout->addLayout(row);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        layout->addWidget(buttons);
    }
};

}  // namespace

// True means the user accepted the dialog, not that every setting reached the file. This method
// assigns to cameras, extras and path only after acceptance.
bool DesktopServices::runSettingsDialog(QWidget* parent, const std::filesystem::path& configFile,
                                        CameraList& cameras, CameraExtraList& extras,
                                        PathSettings& path) {
    CSettingDlg dialog(cameras, extras, path, parent);
    // The loaded values are kept to compare with the dialog's later: an untouched setting is
    // neither saved nor applied again. A changed one is saved first and takes effect in the
    // running program only if the save returns 0.
    const int32_t hardware = LoadHardwareDecoding(configFile);
    dialog.setHardwareDecoding(hardware);
    const int32_t subStreams = LoadSubStreams(configFile);
    dialog.setSubStreams(subStreams);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Decoders opened from now on (the next connect of each panel) follow the choice.
    if (dialog.hardwareDecoding() != hardware &&
        SaveHardwareDecoding(configFile, dialog.hardwareDecoding()) == 0)
        SetHardwareDecoding(dialog.hardwareDecoding() == kHardwareDecodingOff
                                ? HardwareDecoding::kOff
                                : HardwareDecoding::kAutomatic);
    // Panels follow the sub-stream choice at their next repaint.
    if (dialog.subStreams() != subStreams && SaveSubStreams(configFile, dialog.subStreams()) == 0)
        SetSubStreamsAutomatic(dialog.subStreams() == kSubStreamsAutomatic);
    dialog.takeCameras(cameras, extras);
    path = dialog.path();
    return true;
}

// The rescan finishes on the calling thread before the worker starts; only the completion of cut
// segments goes to the background.
void DesktopServices::buildRecordedFileIndex(const std::shared_ptr<RecordedFileList>& files,
                                             const PathSettings& path) {
    files->SetMaximumAndRescan(path.maxSizeGB, UsableMovieDirectory(path).path, CutSegments::kList);
    // Finishing a segment a crash cut copies it whole, which may take seconds: not on the
    // window's thread. The worker keeps the list alive and is never waited for.
    std::thread([files] { files->FinishCutSegments(); }).detach();
}

void DesktopServices::warn(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

// Only a click on Yes accepts. No is the default button and also the answer to Escape, so a hasty
// key press refuses the certificate.
bool DesktopServices::acceptCertificate(QWidget* parent, int, const QString&, const QString& title,
                                        const QString& question) {
    return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void DesktopServices::showStartupNote(QWidget* parent, const QString& title, const QString& text,
                                      bool failed) {
    // The box lives on the heap because show() returns at once, while the note must outlast this
    // method.
    auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, title,
                                text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("startupNote"));
    // Closing the note deletes it; if the parent is destroyed first, it deletes the note as its
    // child.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the cameras can be started while the note is still open.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// exec() blocks until the dialog is closed, so a dialog on the stack lives long enough.
void DesktopServices::showAbout(QWidget* parent) {
    CAboutDlg about(parent);
    about.exec();
}

// Cancelling gives a null string, which callers must treat as no choice.
QString DesktopServices::chooseFile(QWidget* parent, const QString& caption,
                                    const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

// This clock never runs backwards, so it suits measuring intervals; wallNow() gives the time of
// day and can jump when the system clock is set.
std::chrono::steady_clock::time_point DesktopServices::steadyNow() const {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point DesktopServices::wallNow() const {
    return std::chrono::system_clock::now();
}

}  // namespace halvue
