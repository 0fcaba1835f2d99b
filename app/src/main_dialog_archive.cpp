// CMarloCamDlg: the recordings of the cameras' own streams, beside the panels' dewarped ones.
#include <QTimer>

#include <chrono>

#include "halvue/app/main_dialog.h"
#include "halvue/app/window_archive.h"
#include "halvue/recording/session/recording_session.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {
// How often refused recordings are tried again and the panels' marks brought up to date.
constexpr int kArchiveTickMs = 2000;
// How often the retention ages are applied.
constexpr std::chrono::minutes kRetentionInterval{1};
// The most the end of the program waits for the recorders to finish their files.
constexpr std::chrono::seconds kArchiveFinishWait{10};
// The camera a panel shows: the slot it was started with while its live session runs or
// reconnects.
int ShownCamera(const CStaticEx& panel, int slot) {
    const PanelCore& c = *panel.core();
    return c.liveActive() || c.connectPending() ? slot : 0;
}

}  // namespace

void CMarloCamDlg::initArchive() {
    archive_ = std::make_unique<WindowArchive>();
    // The writers count their segments in the list and keep the quota themselves, packet by
    // packet, deleting the oldest closed recordings for room.
    archive_->setFileList(recordedFiles_);
    archiveTimer_ = new QTimer(this);
    archiveTimer_->setInterval(kArchiveTickMs);
    connect(archiveTimer_, &QTimer::timeout, this, &CMarloCamDlg::refreshArchive);
    archiveTimer_->start();
    refreshArchive();
}

void CMarloCamDlg::refreshArchive() {
    if (!archive_ || shutDown_)
        return;
    // Each camera's retention age, the second rule beside the quota.
    const auto now = services_->steadyNow();
    if (now >= nextRetention_) {
        nextRetention_ = now + kRetentionInterval;
        const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                  services_->wallNow().time_since_epoch())
                                  .count();
        ApplyCameraRetention(*recordedFiles_, config_, nowUs);
    }
    archive_->sync(config_, timings_);
    // A recording Rec Start began ends when no panel shows its camera any more, as the
    // dewarped one ends with its panel.
    std::array<bool, kCameraSlots> shown{};
    for (int i = 0; i < kPanelCount; ++i)
        shown[static_cast<size_t>(ShownCamera(*panels_[i], panelCamera_[static_cast<size_t>(i)]))] =
            true;
    for (int slot = 1; slot <= kMaxCameras; ++slot) {
        if (!shown[static_cast<size_t>(slot)] && archive_->manual(slot))
            archive_->stopManual(slot);
    }
    for (int i = 0; i < kPanelCount; ++i) {
        CStaticEx* p = panels_[i];
        const int slot = ShownCamera(*p, panelCamera_[static_cast<size_t>(i)]);
        int& autoRecorded = autoRecorded_[static_cast<size_t>(i)];
        if (autoRecorded != slot)
            autoRecorded = 0;
        // The dewarped view exists only on a panel: "always" records it while one shows it.
        const RecordSettings& r = config_.extras[static_cast<size_t>(slot)].recording;
        if (slot > 0 && autoRecorded == 0 && r.record == kRecordAlways &&
            r.kind == kRecordKindDewarped && p->core()->liveRunning()) {
            autoRecorded = slot;
            if (!p->core()->recordingOn())
                p->RecStart();
        }
        p->setSourceRecordingState(archive_->recording(slot),
                                   QString::fromStdString(archive_->note(slot)));
    }
}

void CMarloCamDlg::startSourceRecording(int index) {
    const int slot = ShownCamera(*panels_[index], panelCamera_[static_cast<size_t>(index)]);
    if (slot <= 0 || config_.extras[static_cast<size_t>(slot)].recording.kind != kRecordKindStream)
        return;
    // A refusal shows on the panel, as the continuous recording's does.
    std::string error;
    archive_->startManual(config_, slot, timings_, error);
}

void CMarloCamDlg::stopSourceRecording(int index) {
    const int slot = panelCamera_[static_cast<size_t>(index)];
    if (slot > 0)
        archive_->stopManual(slot);
}

void CMarloCamDlg::stopArchive() {
    if (!archive_)
        return;
    if (archiveTimer_)
        archiveTimer_->stop();
    archive_->stopAll();
    // The program ends after this: every segment gets its trailer, within a bound.
    archive_->waitAll(kArchiveFinishWait);
}

}  // namespace halvue
