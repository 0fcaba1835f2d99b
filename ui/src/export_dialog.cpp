/*
 * Saves a stretch of a camera's recording to a video file, either dewarped or as recorded.
 * ExportRequestForPanel collects what the export needs from a panel, and the dialog lets the user
 * settle the kind and the file name. startExport then hands a copy of the request to a detached
 * thread, which reports by queuing calls to onProgress and onFinished on the GUI thread. The two
 * sides share a Job with a cancel flag, so neither ever waits for the other, and the dialog may be
 * destroyed while the thread still runs.
 */
#include "halvue/ui/export_dialog.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

#include "halvue/config/usable_directory.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// The result is in the machine's local time zone, since no other zone is named. Neither format
// used in this dialog has milliseconds, so they are dropped.
QString TimeText(int64_t ms, const char* format) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(format));
}

// A name in the user's video folder that says what and when, with the kind's usual suffix.
QString DefaultName(const ExportRequest& r, bool copy) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // The platform may know no folder for videos; the home folder stands in, so the suggestion
    // stays a full path.
    if (folder.isEmpty())
        folder = QDir::homePath();
    // The camera number is padded to two digits so that names sort well: 3 gives cam03 and 12
    // gives cam12. The time is the start of the range, not the end.
    const QString name = QStringLiteral("cam%1_%2%3")
                             .arg(r.camera, 2, 10, QLatin1Char('0'))
                             .arg(TimeText(r.fromMs, "yyyyMMdd_HHmmss"))
                             .arg(copy ? QStringLiteral(".mkv") : QStringLiteral(".mp4"));
    return QDir(folder).filePath(name);
}

}  // namespace

// Gathers everything in one request, so that the export does not have to come back to the panel.
// The fields out and copy are left for startExport, which knows the user's choice. The panel must
// have a core, as it is dereferenced unchecked.
ExportRequest ExportRequestForPanel(CStaticEx& panel, int slot, int64_t fromUs, int64_t toUs) {
    PanelCore& core = *panel.core();
    ExportRequest r;
    r.movieDirectory = UsableMovieDirectory(core.settings()).path;
    r.camera = slot;
    r.entry = core.camera();
    r.extra = core.cameraExtra();
    // The start is rounded down and the end up, so the range in milliseconds covers the whole
    // selection: 1500 to 2001 microseconds becomes 1 to 3 ms.
    r.fromMs = fromUs / 1000;
    r.toMs = (toUs + 999) / 1000;
    // The lock object lives until the function returns, so the view mode, the flip bits and the
    // view record belong to the same moment.
    auto locked = core.frames().lockRenderer();
    r.view.mode = locked.state().viewMode;
    r.mirror = locked.state().flipBits;
    // Without a renderer context, or when the record cannot be read, the view keeps its default
    // record while the mode and the flip bits are still passed on.
    if (locked.context() != nullptr) {
        dwrpViewRecord record{};
        if (dwrpGetViewRecord(locked.context(), &record) == 1)
            r.view.view = record;
    }
    return r;
}

// Shared by the dialog and its worker; the worker holds it until it ends.
struct CExportDlg::Job {
    // Atomic because the GUI thread sets it while the worker reads it between frames.
    std::atomic<bool> cancel{false};
};

// The parameter is moved into request_ before the body runs, so the body must read the member and
// not the parameter.
CExportDlg::CExportDlg(ExportRequest request, QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("export"));
    setWindowTitle(tr("Export"));
    setModal(false);

    // A camera without a name is shown by its number instead.
    const QString who = QString::fromStdString(request_.entry.name);
    auto* what = new QLabel(tr("%1 from %2 to %3")
                                .arg(who.isEmpty() ? tr("Camera %1").arg(request_.camera) : who)
                                .arg(TimeText(request_.fromMs, "yyyy-MM-dd HH:mm:ss"))
                                .arg(TimeText(request_.toMs, "yyyy-MM-dd HH:mm:ss")),
                            this);

    dewarped_ = new QRadioButton(tr("Dewarped, as the panel shows it"), this);
    dewarped_->setObjectName(QStringLiteral("dewarped"));
    recorded_ = new QRadioButton(tr("As recorded (the camera's own picture)"), this);
    recorded_->setObjectName(QStringLiteral("recorded"));
    dewarped_->setChecked(true);
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(dewarped_);
    kinds->addButton(recorded_);

    file_ = new QLineEdit(DefaultName(request_, false), this);
    file_->setObjectName(QStringLiteral("file"));
    file_->setMinimumWidth(360);
    auto* browse = new QPushButton(tr("Browse..."), this);
    connect(browse, &QPushButton::clicked, this, &CExportDlg::browse);
    // The suggested name follows the kind until the user types one of their own.
    connect(recorded_, &QRadioButton::toggled, this, [this](bool copy) {
        // By now the radio has already changed, so the text is compared with the name suggested
        // for the other kind. If they match, the user has not edited it and .mp4 turns into .mkv
        // or back; otherwise it stays.
        if (file_->text() == DefaultName(request_, !copy))
            file_->setText(DefaultName(request_, copy));
    });

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    start_ = new QPushButton(tr("Export"), this);
    start_->setObjectName(QStringLiteral("start"));
    start_->setDefault(true);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(start_, &QPushButton::clicked, this, [this] { startExport(); });
    // One button has two roles: during an export it cancels and leaves the window open, otherwise
    // it closes the window.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (running())
            cancelExport();
        else
            close();
    });

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(tr("File"), this));
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(start_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(what);
    layout->addWidget(dewarped_);
    layout->addWidget(recorded_);
    layout->addLayout(fileRow);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addLayout(buttons);
}

// The worker has its own share of the Job, so the flag it reads stays valid after the dialog is
// gone.
CExportDlg::~CExportDlg() {
    // Not waited for: it stops at its next frame and removes its file.
    if (job_)
        job_->cancel.store(true);
}

// A dewarped export offers the three suffixes startExport accepts, while a copy may take other
// names too. An empty answer means the user backed out, and the old name is kept.
void CExportDlg::browse() {
    const bool copy = recorded_->isChecked();
    const QString filter = copy ? tr("Video (*.mkv *.mp4 *.avi *.ts);;All files (*)")
                                : tr("Video (*.mp4 *.mkv *.avi)");
    const QString chosen =
        QFileDialog::getSaveFileName(this, tr("Export to"), file_->text(), filter);
    if (!chosen.isEmpty())
        file_->setText(chosen);
}

// Returns true once a worker has been started. The checks run in order and the first failure is
// shown, so an empty path is never looked up on disk. After that the inputs stay disabled until
// onFinished.
bool CExportDlg::startExport() {
    if (running())
        return false;
    const QString path = file_->text().trimmed();
    const bool copy = recorded_->isChecked();
    // Lower case lets clip.MP4 pass the comparison below. The suffix is tested for a dewarped
    // export and not for a copy.
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString problem;
    if (path.isEmpty())
        problem = tr("Choose a file to export to.");
    else if (!copy && suffix != QLatin1String("mp4") && suffix != QLatin1String("mkv") &&
             suffix != QLatin1String("avi"))
        problem = tr("A dewarped export is written as .mp4, .mkv or .avi.");
    else if (QFileInfo::exists(path))
        // Nothing is overwritten without the user choosing the file again.
        problem = tr("%1 already exists; choose another name.").arg(path);
    else if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        problem = tr("The folder %1 does not exist.").arg(QFileInfo(path).absolutePath());
    if (!problem.isEmpty()) {
        status_->setText(problem);
        return false;
    }

    // A copy is filled in, so request_ still describes the same range if the user exports again
    // under another name.
    ExportRequest request = request_;
    request.out = QFile::encodeName(path).toStdString();
    request.copy = copy;
    // Each run gets its own Job. A cancel flag set for an earlier run cannot stop this one, and
    // the pointer tells the runs apart when a result arrives.
    job_ = std::make_shared<Job>();
    finished_ = false;
    progress_->setRange(0, 0);  // busy until the first count
    status_->setText(tr("Exporting..."));
    start_->setEnabled(false);
    dewarped_->setEnabled(false);
    recorded_->setEnabled(false);
    file_->setEnabled(false);

    // Becomes null when the dialog is destroyed. The worker merely carries it along; it is tested
    // on the GUI thread, where the dialog lives.
    QPointer<CExportDlg> self = this;
    std::thread([self, job = job_, request = std::move(request)] {
        // Calls are queued on the application object because the dialog may be gone by then.
        // Without an application there is nobody to report to, and the call is dropped.
        const auto post = [self](auto fn) {
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [self, fn] {
                        if (self)
                            fn(*self);
                    },
                    Qt::QueuedConnection);
        };
        ExportControl control;
        control.cancelled = [job] { return job->cancel.load(); };
        control.removeWhenCancelled = true;
        // Capturing post by reference is sound because post and control both live until the thread
        // function ends.
        control.progress = [&post](int64_t frames, int64_t expected) {
            post([frames, expected](CExportDlg& d) { d.onProgress(frames, expected); });
        };
        ExportResult result = ExportArchive(request, control);
        // The Job is compared so that a result is taken by the dialog only while that run is still
        // its current one.
        post([job, result = std::move(result)](CExportDlg& d) {
            if (d.job_ == job)
                d.onFinished(result);
        });
    }).detach();
    return true;
}

// Merely asks the worker to stop: job_ stays set until the worker reports, and onFinished then
// enables the button again.
void CExportDlg::cancelExport() {
    if (!job_)
        return;
    job_->cancel.store(true);
    status_->setText(tr("Cancelling..."));
    cancel_->setEnabled(false);
}

// Once onFinished has dropped the Job, a count that still arrives must not overwrite the final
// message.
void CExportDlg::onProgress(int64_t frames, int64_t expected) {
    if (!job_)
        return;
    // Without an expected count the bar stays in its busy state. With one, 50 of 200 frames gives
    // 25, and the cap holds the bar at 100 if more frames come than expected.
    if (expected > 0) {
        progress_->setRange(0, 100);
        progress_->setValue(static_cast<int>(std::min<int64_t>(100, frames * 100 / expected)));
    }
    status_->setText(tr("Exporting... %1 frames").arg(frames));
}

// Runs on the GUI thread as the last report of a run. The state and the widgets are settled first,
// so a slot connected to exportFinished sees a dialog that is ready again.
void CExportDlg::onFinished(const ExportResult& result) {
    job_.reset();
    result_ = result;
    finished_ = true;
    progress_->setRange(0, 100);
    cancel_->setEnabled(true);
    cancel_->setText(tr("Close"));
    start_->setEnabled(true);
    dewarped_->setEnabled(true);
    recorded_->setEnabled(true);
    file_->setEnabled(true);
    const bool ok = result.error.empty();
    // Cancelling is tested before success, because a cancelled run with an empty error text would
    // otherwise be reported as exported.
    if (result.cancelled) {
        progress_->setValue(0);
        status_->setText(result.removed ? tr("Export cancelled; the unfinished file "
                                             "was removed.")
                                        : tr("Export cancelled."));
    } else if (ok) {
        progress_->setValue(100);
        status_->setText(
            tr("Exported %1 frames to %2").arg(result.frames).arg(file_->text().trimmed()));
    } else {
        progress_->setValue(0);
        status_->setText(tr("Export failed: %1").arg(QString::fromStdString(result.error)));
    }
    emit exportFinished(ok && !result.cancelled);
    // Set by reject when the user tried to close during the export; the close put off then happens
    // now.
    if (closeWhenDone_)
        close();
}

// QDialog brings both the Escape key and the window's close button here, so this one place covers
// every way the user can dismiss the dialog.
void CExportDlg::reject() {
    // Closing while exporting cancels; the dialog goes once the worker has cleaned up.
    if (running()) {
        closeWhenDone_ = true;
        cancelExport();
        return;
    }
    QDialog::reject();
}

}  // namespace halvue
