// CStaticEx: playback of local recordings and video files, dropped files, and the notices
// these give on the panel.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "halvue/platform.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// How long a playback notice stays over the panel.
constexpr int kPlaybackNoticeMs = 8000;

// The local file of a drag, if it carries exactly one.
QString DraggedFile(const QMimeData* data) {
    // Several files at once count as none, since a panel plays one.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().front();
    // An empty string means there is no usable file; both callers test for that.
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

// Creates the player on first use. Its reports are copied into plain values and queued to the GUI
// thread, where the guarded pointer is tested, so a report that arrives after the panel has gone
// is dropped.
ArchivePlayback& CStaticEx::archive() {
    if (!archive_) {
        QPointer<CStaticEx> self(this);
        archive_ = std::make_unique<ArchivePlayback>(core_, [self](const PlaybackReport& report) {
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr)
                return;
            const int kind = static_cast<int>(report.kind);
            const int64_t us = report.us;
            const QString text = QString::fromStdString(report.text);
            QMetaObject::invokeMethod(
                app,
                [self, kind, us, text] {
                    if (self)
                        self->onArchiveReport(kind, us, text);
                },
                Qt::QueuedConnection);
        });
    }
    return *archive_;
}

void CStaticEx::PlayArchive(std::shared_ptr<const RecordedFileList> recordings, int camera,
                            int64_t startUs, std::shared_ptr<PlaybackClock> clock) {
    // Live video or a recorder's playback gives way, as one panel shows one thing.
    if (!archiveActive_ && (core_->session().liveActive() || core_->session().playbackActive()))
        Disconnect();
    // Without a title, overlayName() shows the camera's name instead of that of an earlier video
    // file.
    archiveTitle_.clear();
    setText(tr("Now Connecting..."));
    PlaybackSource source;
    source.camera = camera;
    source.recordings = std::move(recordings);
    ArchivePlayback& playback = archive();
    playback.follow(std::move(clock));
    playback.open(std::move(source), startUs, false);
    // Reports are queued to this thread, so a failure of this open() is handled after this line
    // and its reset of the flag is not overwritten.
    archiveActive_ = true;
    update();
}

bool CStaticEx::OpenVideoFile(const QString& path) {
    const QFileInfo file(path);
    // Tested before anything is stopped, so a wrong path leaves the current picture running and
    // just shows a notice.
    if (!file.isFile()) {
        showPlaybackNotice(tr("No such video file: %1").arg(path));
        return false;
    }
    if (!archiveActive_ && (core_->session().liveActive() || core_->session().playbackActive()))
        Disconnect();
    archiveTitle_ = file.fileName();
    setText(tr("Now Connecting..."));
    PlaybackSource source;
    source.file = file.absoluteFilePath().toStdString();
    ArchivePlayback& playback = archive();
    // A file plays without a shared clock; null replaces one set by an earlier PlayArchive().
    playback.follow(nullptr);
    playback.open(std::move(source), 0, false);
    archiveActive_ = true;
    update();
    return true;
}

void CStaticEx::StopArchive() {
    // Callers need not test first, and a panel that never played an archive does not create a
    // player just to stop it.
    if (!archiveActive_)
        return;
    archiveActive_ = false;
    archive().stop();
    setText(QStringLiteral("VIEW%1").arg(index() + 1));
    update();
}

// Numbered like the snapshot note, so an older timer cannot remove a newer text. Notices at 0 s
// and 5 s leave the second one up until 13 s.
void CStaticEx::showPlaybackNotice(const QString& text) {
    playbackNotice_ = text;
    const uint64_t number = ++playbackNoticeNumber_;
    update();
    QTimer::singleShot(kPlaybackNoticeMs, this, [this, number] {
        if (number != playbackNoticeNumber_)
            return;
        playbackNotice_.clear();
        update();
    });
}

void CStaticEx::onArchiveReport(int kind, int64_t us, const QString& text) {
    switch (static_cast<PlaybackReport::Kind>(kind)) {
        case PlaybackReport::Kind::kFailed:
            // The player has ended by itself, so the panel gets its plain name back and later
            // commands go to the recorder's playback again.
            archiveActive_ = false;
            setText(QStringLiteral("VIEW%1").arg(index() + 1));
            showPlaybackNotice(text);
            break;
        case PlaybackReport::Kind::kJumped:
            showPlaybackNotice(text);
            break;
        default:
            break;
    }
    // Emitted for every kind, after the panel's own state is updated, so a receiver that asks the
    // panel sees the new state.
    emit archiveReport(index(), kind, us, text);
}

// Returns true when the message has been dealt with. False hands it back to handleMessage(), for
// instance WM_VIEW_ACTIVATE while an archive plays.
bool CStaticEx::runArchiveCommand(int msg) {
    if (!archiveActive_)
        return false;
    ArchivePlayback& playback = archive();
    const double speed = playback.status().speed;
    switch (msg) {
        case platform::WM_PLAYBACK_START:
            return true;  // already playing
        case platform::WM_PLAYBACK_STOP:
            StopArchive();
            return true;
        case platform::WM_PLAYBACK_PAUSE:
            playback.pause();
            return true;
        case platform::WM_PLAYBACK_PLAY:
        case platform::WM_PLAYBACK_PLAY2:
            // PLAY goes back to 1x forward, as it does for a recorder.
            playback.setSpeed(1);
            playback.play();
            return true;
        case platform::WM_PLAYBACK_FAST_FORWARD:
            // The new speed is one step from the speed read above, up here and down for backward.
            // play() follows so that a paused playback runs again.
            playback.setSpeed(NextPlaybackSpeed(speed, +1));
            playback.play();
            return true;
        case platform::WM_PLAYBACK_FAST_BACKWARD:
            playback.setSpeed(NextPlaybackSpeed(speed, -1));
            playback.play();
            return true;
        default:
            return false;
    }
}

QString CStaticEx::overlayName() const {
    if (archiveActive_ && !archiveTitle_.isEmpty())
        return archiveTitle_;
    return QString::fromStdString(core_->camera().name);
}

bool CStaticEx::carriesVideoFile(const QMimeData* mime) {
    return !DraggedFile(mime).isEmpty();
}

bool CStaticEx::playDroppedFile(const QMimeData* mime) {
    const QString path = DraggedFile(mime);
    if (path.isEmpty())
        return false;
    // The signal is sent only for a file that was opened. The drop still counts as handled
    // otherwise, as OpenVideoFile() has already shown a notice.
    if (OpenVideoFile(path))
        emit videoFileOpened(index(), path);
    return true;
}

}  // namespace halvue
