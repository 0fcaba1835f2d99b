// CExportDlg, "Export": writes a span of a camera's recordings to a file, dewarped at the
// panel's view or as recorded, with a progress bar and a cancel button.
#pragma once

#include <QDialog>

#include <atomic>
#include <memory>

#include "halvue/export.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace halvue {

class CStaticEx;

// The export request for [fromUs, toUs) of camera `slot` as panel `panel` shows it: its movie
// folder, entry, and view (mode, mirror and view record) for the dewarped kind. GUI thread.
ExportRequest ExportRequestForPanel(CStaticEx& panel, int slot, int64_t fromUs, int64_t toUs);

// GUI thread. The export runs on a worker of its own that nobody waits for: closing the dialog
// or pressing Cancel asks it to stop, and it takes its unfinished file away itself.
class CExportDlg : public QDialog {
    Q_OBJECT
public:
    // `request` without its output name and kind, which the dialog asks for.
    explicit CExportDlg(ExportRequest request, QWidget* parent = nullptr);
    ~CExportDlg() override;

    QLineEdit* fileEdit() const { return file_; }
    QRadioButton* dewarpedChoice() const { return dewarped_; }
    QRadioButton* recordedChoice() const { return recorded_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* statusLabel() const { return status_; }

    bool running() const { return job_ != nullptr; }
    // The last export's outcome, once it ended.
    const ExportResult& result() const { return result_; }
    bool finished() const { return finished_; }

    // Starts the export with what the dialog shows; false (and the reason shown) when the
    // choice is not valid.
    bool startExport();
    // Asks the running export to stop.
    void cancelExport();

signals:
    void exportFinished(bool ok);

protected:
    void reject() override;

private:
    struct Job;
    void onProgress(int64_t frames, int64_t expected);
    void onFinished(const ExportResult& result);
    void browse();

    ExportRequest request_;
    QLineEdit* file_ = nullptr;
    QRadioButton* dewarped_ = nullptr;
    QRadioButton* recorded_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    std::shared_ptr<Job> job_;
    ExportResult result_;
    bool finished_ = false;
    bool closeWhenDone_ = false;
};

}  // namespace halvue
