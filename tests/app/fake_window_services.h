// The main window's services for tests: nothing modal is shown. It records what the window
// asked, answers as the test says and keeps the clocks where the test puts them. The start-up
// note and the recorded-file index, which block nothing, stay the desktop's.
#pragma once

#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "halvue/app/window_services.h"

namespace halvue::test {

class FakeWindowServices : public DesktopServices {
public:
    struct Warning {
        QString title;
        QString text;
    };
    struct CertificateQuestion {
        int slot = 0;
        QString fingerprint;
        QString text;
        QThread* thread = nullptr;  // the thread that asked
    };

    // The settings dialog's part: edits the copies and returns true for OK. Unset: Cancel.
    std::function<bool(CameraList&, CameraExtraList&, PathSettings&)> settingsAnswer;
    int settingsRuns = 0;
    std::vector<Warning> warnings;
    std::vector<CertificateQuestion> certificateQuestions;
    bool acceptCertificates = false;
    int aboutBoxes = 0;
    // What the file chooser returns; each choice is recorded by its caption.
    QString fileToOpen;
    std::vector<QString> fileChoices;
    // Unset: the real clocks.
    std::optional<std::chrono::steady_clock::time_point> steady;
    std::optional<std::chrono::system_clock::time_point> wall;

    bool runSettingsDialog(QWidget*, const std::filesystem::path&, CameraList& cameras,
                           CameraExtraList& extras, PathSettings& path) override {
        ++settingsRuns;
        return settingsAnswer && settingsAnswer(cameras, extras, path);
    }
    void warn(QWidget*, const QString& title, const QString& text) override {
        warnings.push_back({title, text});
    }
    bool acceptCertificate(QWidget*, int slot, const QString& fingerprint, const QString&,
                           const QString& question) override {
        certificateQuestions.push_back({slot, fingerprint, question, QThread::currentThread()});
        return acceptCertificates;
    }
    void showAbout(QWidget*) override { ++aboutBoxes; }
    QString chooseFile(QWidget*, const QString& caption, const QString&) override {
        fileChoices.push_back(caption);
        return fileToOpen;
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return steady ? *steady : DesktopServices::steadyNow();
    }
    std::chrono::system_clock::time_point wallNow() const override {
        return wall ? *wall : DesktopServices::wallNow();
    }
};

}  // namespace halvue::test
