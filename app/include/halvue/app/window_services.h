// What the main window asks of the desktop around it: the settings dialog, message boxes, the
// file chooser, the recordings' index and the clocks. The window makes the default
// implementation, DesktopServices, unless it is handed another one (tests hand it a fake that
// answers at once and shows nothing).
//
// Threading: every call comes from the GUI thread.
#pragma once

#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>

#include "halvue/config.h"
#include "halvue/recording/recorded_file_list.h"

class QWidget;

namespace halvue {

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // Runs the settings dialog over copies of the camera entries, their additions and the
    // path settings; true on OK, the copies then holding what was confirmed. The hardware
    // decoding choice is kept in `configFile` by the dialog's confirmation.
    virtual bool runSettingsDialog(QWidget* parent, const std::filesystem::path& configFile,
                                   CameraList& cameras, CameraExtraList& extras,
                                   PathSettings& path) = 0;
    // Builds the recorded-file index of `files` from the movie directory and the size quota.
    virtual void buildRecordedFileIndex(const std::shared_ptr<RecordedFileList>& files,
                                        const PathSettings& path) = 0;

    // A warning with an OK button; returns once it is dismissed.
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // Asks whether to accept the certificate an rtsps:// camera showed, `fingerprint`
    // (SHA-256) of entry `slot`, with `question` as the text; true on yes. No is the default.
    virtual bool acceptCertificate(QWidget* parent, int slot, const QString& fingerprint,
                                   const QString& title, const QString& question) = 0;
    // A note without modality that neither blocks the window nor waits for it; `failed` picks
    // the warning icon. Returns at once.
    virtual void showStartupNote(QWidget* parent, const QString& title, const QString& text,
                                 bool failed) = 0;
    // The About box; returns once it is closed.
    virtual void showAbout(QWidget* parent) = 0;
    // Asks for a file to open; empty when the user cancelled.
    virtual QString chooseFile(QWidget* parent, const QString& caption, const QString& filter) = 0;

    // The clocks the recordings' housekeeping goes by: the interval clock and the wall time.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
};

// The real dialogs, message boxes and clocks.
class DesktopServices : public WindowServices {
public:
    bool runSettingsDialog(QWidget* parent, const std::filesystem::path& configFile,
                           CameraList& cameras, CameraExtraList& extras,
                           PathSettings& path) override;
    void buildRecordedFileIndex(const std::shared_ptr<RecordedFileList>& files,
                                const PathSettings& path) override;
    void warn(QWidget* parent, const QString& title, const QString& text) override;
    bool acceptCertificate(QWidget* parent, int slot, const QString& fingerprint,
                           const QString& title, const QString& question) override;
    void showStartupNote(QWidget* parent, const QString& title, const QString& text,
                         bool failed) override;
    void showAbout(QWidget* parent) override;
    QString chooseFile(QWidget* parent, const QString& caption, const QString& filter) override;
    std::chrono::steady_clock::time_point steadyNow() const override;
    std::chrono::system_clock::time_point wallNow() const override;
};

}  // namespace halvue
