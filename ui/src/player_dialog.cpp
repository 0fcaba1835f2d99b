/*
 * Steers playback on one target panel, whether a recorder streams it or it comes from recordings
 * played here, and shows the recorded ranges and the play head on a time line. Buttons and seeks
 * become messages to the panel or calls on its archive. A timer runs poll, which moves the head
 * and also completes recorder seeks, since those need the old stream stopped before a new one
 * starts. The ranges are read by a detached thread and return through the event queue. SetTarget
 * clears what belongs to the previous panel.
 */
#include "halvue/ui/player_dialog.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

#include "halvue/platform/post_message.h"
#include "halvue/platform/text.h"
#include "halvue/ui/button_delta.h"
#include "halvue/ui/export_dialog.h"
#include "halvue/ui/time_line.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// One row per button. The constructor builds the whole button bar from these rows, so a new
// command needs a row and a method but no further wiring.
struct PlayerButton {
    int id;
    const char* text;
    const char* tip;
    int normal, pressed, disabled;
    void (CPlayerDlg::*command)();
};

// Left to right as the window shows them.
constexpr PlayerButton kButtons[] = {
    {CPlayerDlg::kFastBackward, "<<",
     QT_TRANSLATE_NOOP("halvue::CPlayerDlg", "Play backwards, faster with each press"), 164, 165,
     166, &CPlayerDlg::onFastBackward},
    {CPlayerDlg::kStop, "STOP",
     QT_TRANSLATE_NOOP("halvue::CPlayerDlg", "Stop playing the recording"), 171, 172, 173,
     &CPlayerDlg::onStop},
    {CPlayerDlg::kPause, "PAUSE", QT_TRANSLATE_NOOP("halvue::CPlayerDlg", "Pause the recording"),
     174, 175, 176, &CPlayerDlg::onPause},
    {CPlayerDlg::kPlay, "PLAY",
     QT_TRANSLATE_NOOP("halvue::CPlayerDlg", "Play the recording from the date and time above"),
     167, 168, 169, &CPlayerDlg::onPlay},
    {CPlayerDlg::kFastForward, ">>",
     QT_TRANSLATE_NOOP("halvue::CPlayerDlg", "Play forwards, faster with each press"), 161, 162,
     163, &CPlayerDlg::onFastForward},
};

// Separates the two ways of playing. For these types the recorder streams the playback and each
// seek needs a new start; other types are handled through the panel's archive.
bool IsRecorderType(int type) {
    return type == kCameraTypeNvrE || type == kCameraTypeNvrA;
}

// Five times a second, which also bounds how long a waiting recorder seek goes unnoticed once the
// old stream has ended.
constexpr int kPollMs = 200;
// New recordings appear on the strip within this.
constexpr int kRangesMs = 5000;

// Converts a local calendar time to microseconds since the epoch. LocalOfMicroseconds is the way
// back.
int64_t MicrosecondsOf(const platform::SystemTime& local) {
    return platform::localToSeconds(local) * 1'000'000 + int64_t{local.milliseconds} * 1000;
}

// Anything below a millisecond is lost: 1234567 microseconds gives 1 second and 234 milliseconds.
platform::SystemTime LocalOfMicroseconds(int64_t us) {
    const int64_t ms = us / 1000;
    return platform::localFromSeconds(ms / 1000, static_cast<uint16_t>(ms % 1000));
}

// A camera without recordings gives an empty list, which clears the strip.
std::vector<TimeRange> RangesOf(const RecordedFileList& files, int slot) {
    for (CameraRanges& c : files.Ranges())
        if (c.camera == slot)
            return std::move(c.ranges);
    return {};
}

}  // namespace

// Qt::Window makes this a window of its own although it has a parent, and the parent still
// destroys it.
CPlayerDlg::CPlayerDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint) {
    setObjectName(QStringLiteral("160"));
    setWindowTitle(tr("Playback Control"));
    setModal(false);

    const QDateTime now = QDateTime::currentDateTime();
    date_ = new QDateEdit(now.date());
    date_->setObjectName(QString::number(kDate));
    date_->setCalendarPopup(true);
    date_->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    date_->setAlignment(Qt::AlignRight);
    time_ = new QTimeEdit(now.time());
    time_->setObjectName(QString::number(kTime));
    time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    time_->setAlignment(Qt::AlignRight);
    date_->setToolTip(tr("The day to play the recording from"));
    time_->setToolTip(tr("The time of day to play the recording from"));

    auto* pickers = new QHBoxLayout;
    pickers->addWidget(new QLabel(tr("Date")));
    pickers->addWidget(date_, 1);
    pickers->addSpacing(12);
    pickers->addWidget(new QLabel(tr("Time")));
    pickers->addWidget(time_, 1);

    auto* buttons = new QHBoxLayout;
    for (const PlayerButton& button : kButtons) {
        auto* b = new CButtonDelta(button.id, QString::fromLatin1(button.text), this);
        b->setToolTip(tr(button.tip));
        // The normal picture is passed a second time as the third one, so three pictures serve
        // four places.
        b->loadPictures(PlayerButtonPicture(button.normal), PlayerButtonPicture(button.pressed),
                        PlayerButtonPicture(button.normal), PlayerButtonPicture(button.disabled));
        connect(b, &QPushButton::clicked, this, button.command);
        buttons->addWidget(b);
    }

    timeLine_ = new CTimeLine(this);
    // Both signals end in seekTo. The flag says whether the drag is still going on, which matters
    // for recorders.
    connect(timeLine_, &CTimeLine::seekRequested, this, [this](qint64 us) { seekTo(us, false); });
    connect(timeLine_, &CTimeLine::scrubRequested, this, [this](qint64 us) { seekTo(us, true); });
    export_ = new QPushButton(tr("Export..."), this);
    export_->setObjectName(QStringLiteral("export"));
    export_->setToolTip(tr("Shift-drag on the time line to select what to export"));
    export_->setEnabled(false);
    // Looks the panel up again at each use, so a panel destroyed or replaced since the selection
    // was made is not touched. An empty or reversed range is ignored. Both connections below hold
    // a copy of this function.
    const auto exportSelection = [this](int64_t from, int64_t to) {
        CStaticEx* panel = target_.data();
        if (panel != nullptr && exportRange && to > from)
            exportRange(*panel, targetSlot(), from, to);
    };
    connect(timeLine_, &CTimeLine::exportRequested, this, exportSelection);
    connect(export_, &QPushButton::clicked, this, [this, exportSelection] {
        if (auto s = timeLine_->selection())
            exportSelection(s->fromUs, s->toUs);
    });
    // The button needs a selection and also a handler, as exportRange can be replaced or cleared.
    connect(timeLine_, &CTimeLine::selectionChanged, this, [this] {
        export_->setEnabled(timeLine_->selection().has_value() && exportRange != nullptr);
    });
    // Export through the archive's export, on a worker of the export window.
    exportRange = [this](CStaticEx& panel, int slot, int64_t from, int64_t to) {
        // Each export gets its own window, so several can run side by side. A window deletes
        // itself when closed, and one still open goes with this dialog.
        auto* d = new CExportDlg(ExportRequestForPanel(panel, slot, from, to), this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        lastExport_ = d;
        d->show();
    };
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    auto* below = new QHBoxLayout;
    below->addWidget(status_, 1);
    below->addWidget(export_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pickers);
    layout->addLayout(buttons);
    layout->addLayout(buildLocalControls());
    layout->addWidget(timeLine_);
    layout->addLayout(below);
    setMinimumWidth(520);

    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
    poll_.start();
    rangesTimer_.setInterval(kRangesMs);
    // While the window is hidden no ranges are read, which spares the recordings list. The other
    // timer keeps running, as a recorder seek may still be waiting.
    connect(&rangesTimer_, &QTimer::timeout, this, [this] {
        if (isVisible())
            refreshRanges();
    });
    rangesTimer_.start();
}

CPlayerDlg::~CPlayerDlg() = default;

CExportDlg* CPlayerDlg::lastExport() const {
    return lastExport_.data();
}

// Setting the same panel again changes nothing, so the user's selection and zoom survive. For a
// new panel everything tied to the old one is cleared before the ranges are read, including a seek
// that was waiting for the old stream to end.
void CPlayerDlg::SetTarget(CStaticEx* panel) {
    if (target_.data() == panel)
        return;
    target_ = panel;
    recorderSeek_.reset();
    requested_.reset();
    played_.clear();
    rangesLoaded_ = false;
    timeLine_->setRanges({});
    timeLine_->setPlayed({});
    timeLine_->setRequested(std::nullopt);
    timeLine_->setSelection(std::nullopt);
    refreshRanges();
    poll();
}

// Forgetting that ranges were loaded makes the next answer count as the first, so showRanges may
// bring the latest recording into view.
void CPlayerDlg::SetRecordings(std::shared_ptr<const RecordedFileList> recordings) {
    recordings_ = std::move(recordings);
    rangesLoaded_ = false;
    refreshRanges();
}

// Returns 0 when there is no panel or nobody to ask, and refreshRanges treats anything not above 0
// as no camera.
int CPlayerDlg::targetSlot() const {
    CStaticEx* panel = target_.data();
    if (panel == nullptr || !cameraOf)
        return 0;
    return cameraOf(panel);
}

// Reads the target's ranges with one worker at a time. Calls made while it runs set a flag, so
// however many come, they lead to a single further read.
void CPlayerDlg::refreshRanges() {
    const int slot = targetSlot();
    if (!recordings_ || slot <= 0) {
        showRanges(slot, {});
        return;
    }
    if (rangesBusy_) {
        rangesAgain_ = true;
        return;
    }
    rangesBusy_ = true;
    // A scan may hold the list's lock for long: the ranges are read on a worker, which is
    // never waited for, and come back as an event.
    QPointer<CPlayerDlg> self = this;
    // The worker shares ownership of the list, so SetRecordings may replace it while a read is
    // still going on.
    std::thread([self, files = recordings_, slot] {
        std::vector<TimeRange> ranges = RangesOf(*files, slot);
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, slot, ranges = std::move(ranges)]() mutable {
                if (!self)
                    return;
                // Cleared before the repeat below, which would otherwise find a read under way and
                // merely set the flag again.
                self->rangesBusy_ = false;
                self->showRanges(slot, std::move(ranges));
                // The repeat asks for the slot anew, so a target changed during the read gets its
                // own ranges now.
                if (self->rangesAgain_) {
                    self->rangesAgain_ = false;
                    self->refreshRanges();
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

// Runs on the GUI thread. The slot tells which camera the ranges were read for, so an answer for a
// former target is recognised and dropped.
void CPlayerDlg::showRanges(int slot, std::vector<TimeRange> ranges) {
    if (slot != targetSlot())
        return;  // the target changed meanwhile; its own read is under way
    // Remembered before rangesLoaded_ is set. Later refreshes then leave the user's view of the
    // strip where it is.
    const bool first = !rangesLoaded_;
    rangesSlot_ = slot;
    rangesLoaded_ = true;
    timeLine_->setRanges(std::move(ranges));
    // A camera shown for the first time: its last recording comes into view.
    if (first && !timeLine_->ranges().empty() && !timeLine_->playHead())
        timeLine_->reveal(timeLine_->ranges().back().toUs);
}

// Together the pickers hold the time that startTime reads back, so a seek also moves the place
// where PLAY would begin.
void CPlayerDlg::setPickers(int64_t us) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(us / 1000);
    date_->setDate(t.date());
    time_->setTime(t.time());
}

// Starts a recorder stream at the given time. The caller makes sure that none is running or
// connecting; onPlay and poll both test this first.
void CPlayerDlg::startRecorderAt(CStaticEx& panel, int64_t us) {
    panel.SetPlaybackTime(LocalOfMicroseconds(us));
    // Frames shown before this start carry the old time.
    framesAtStart_ = panel.core()->framesConverted();
    // Marked before the message is posted. The panel handles it later, and until then a second
    // PLAY or the next poll must already see a start in progress.
    panel.core()->session().markConnectPending();
    platform::PostMessage(&panel, platform::WM_PLAYBACK_START, 0, 0);
    requested_ = us;
    // Begins as an empty range at the requested time, which poll widens as frames arrive.
    played_.push_back(TimeRange{us, us});
    timeLine_->setRequested(us);
    timeLine_->setPlayed(played_);
    if (refreshOwner)
        refreshOwner();
}

// Moves the pickers in any case, even without a panel, and then seeks in the way the target's kind
// of playback allows.
void CPlayerDlg::seekTo(int64_t us, bool scrubbing) {
    setPickers(us);
    CStaticEx* panel = target_.data();
    if (panel == nullptr)
        return;
    PanelCore& core = *panel->core();
    if (IsRecorderType(core.camera().type)) {
        // A recorder starts a new stream for every seek: only where the drag ends.
        if (scrubbing)
            return;
        if (!core.session().playbackRunning() && !core.session().connectPending() && !recorderSeek_)
            return;  // nothing plays: the pickers hold the time for PLAY
        // The seek is parked here, and poll starts the new stream once the old one is down. A
        // later seek replaces the value, so the last place asked for wins.
        recorderSeek_ = us;
        // A running stream is told to stop by message; one still connecting is asked to give up
        // instead.
        if (core.session().playbackRunning())
            platform::PostMessage(panel, platform::WM_PLAYBACK_STOP, 0, 0);
        else if (core.session().connectPending())
            core.requestStop();
        // Called at once so that the head jumps to the requested place without waiting for the
        // timer.
        poll();
        return;
    }
    // Recordings played here: the panels in step follow the target's seek.
    if (const auto group = localGroup(); !group.empty())
        group.front()->archive().seek(us);
}

// Runs from the timer, after a seek and after a change of target. It first completes a parked
// recorder seek, then finds the head, and last moves it on the strip.
void CPlayerDlg::poll() {
    CStaticEx* panel = target_.data();
    if (panel == nullptr) {
        timeLine_->setPlayHead(std::nullopt);
        return;
    }
    PanelCore& core = *panel->core();
    std::optional<int64_t> head;
    if (IsRecorderType(core.camera().type)) {
        // All three must be over: the playback, a pending connect and the open stream. Until then
        // the parked seek waits for a later poll.
        if (recorderSeek_ && !core.session().playbackRunning() &&
            !core.session().connectPending() && !core.session().nvrStreamOpen()) {
            const int64_t at = *recorderSeek_;
            // Cleared before the start, so the next poll does not start the same seek a second
            // time.
            recorderSeek_.reset();
            startRecorderAt(*panel, at);
        }
        // Until a new frame arrives the panel still reports the old time. With 120 frames counted
        // at the start, the head waits for number 121.
        if (core.session().playbackRunning() && !recorderSeek_ &&
            core.framesConverted() > framesAtStart_) {
            const platform::SystemTime shown = core.frameTime();
            // A year of 0 means the frame carries no time, so the head is not taken from it.
            if (shown.year != 0) {
                head = MicrosecondsOf(shown);
                if (!played_.empty()) {
                    // Widened at both ends because playback can run backwards: started at 10 s and
                    // seen at 9 s and 14 s, the range becomes 9 to 14 s.
                    TimeRange& last = played_.back();
                    last.fromUs = std::min(last.fromUs, *head);
                    last.toUs = std::max(last.toUs, *head);
                    timeLine_->setPlayed(played_);
                }
            }
        }
        // While the old stream winds down, the head already stands where the user asked to go.
        if (!head && recorderSeek_)
            head = recorderSeek_;
    } else if (panel->archiveActive()) {
        // Position 0 is taken as no position yet, and the head falls back to the pickers.
        if (const int64_t at = panel->archive().position(); at != 0)
            head = at;
    }
    // The user's drag owns the head for now. The test comes after the recorder part, so a parked
    // seek is still carried out during a drag.
    if (timeLine_->dragging())
        return;
    if (head) {
        timeLine_->setPlayHead(head);
        // A playing head stays in view; the user's own zoom and pan are left alone otherwise.
        timeLine_->reveal(*head);
    } else {
        // Nothing plays: the head stands where PLAY would start.
        timeLine_->setPlayHead(MicrosecondsOf(startTime()));
    }
}

CStaticEx* CPlayerDlg::target() const {
    return target_.data();
}

// Joins the two pickers into one local time, the form startRecorderAt and the time line are fed
// from.
platform::SystemTime CPlayerDlg::startTime() const {
    const QDate day = date_->date();
    const QTime clock = time_->time();
    platform::SystemTime t;
    t.year = static_cast<uint16_t>(day.year());
    t.month = static_cast<uint16_t>(day.month());
    t.day = static_cast<uint16_t>(day.day());
    // Qt counts Monday as 1 up to Sunday as 7, while SystemTime starts with Sunday as 0. The
    // remainder turns 7 into 0 and leaves the other days alone.
    t.dayOfWeek = static_cast<uint16_t>(day.dayOfWeek() % 7);
    t.hour = static_cast<uint16_t>(clock.hour());
    t.minute = static_cast<uint16_t>(clock.minute());
    t.second = static_cast<uint16_t>(clock.second());
    t.milliseconds = static_cast<uint16_t>(date_->dateTime().time().msec());
    return t;
}

// Gives the target if a recorder streams its playback and null otherwise, so callers need one test
// for both cases.
CStaticEx* CPlayerDlg::recorderTarget() const {
    CStaticEx* panel = target_.data();
    if (panel == nullptr || !IsRecorderType(panel->core()->camera().type))
        return nullptr;
    return panel;
}

// Shared by pause and the two speed buttons. Recordings played here are tried first; a recorder
// gets the message while its playback runs, and in every other case nothing happens.
void CPlayerDlg::postIfPlaying(int msg) {
    // Local recordings: the panels that play them take the command at once.
    if (const auto group = localGroup(); !group.empty()) {
        if (msg == platform::WM_PLAYBACK_STOP) {
            target_->StopArchive();
        } else {
            // One clock: the command on one panel reaches every panel following it.
            platform::MessageEvent command(msg, 0, 0);
            QCoreApplication::sendEvent(group.front(), &command);
        }
        // sendEvent has returned by now, so the panels have handled the command and the speed
        // shown is the new one.
        showLocalSpeed();
        return;
    }
    CStaticEx* panel = recorderTarget();
    if (panel != nullptr && panel->core()->session().playbackRunning())
        platform::PostMessage(panel, msg, 0, 0);
}

// Tries the ways to play in order: recordings played here, then a recorder. The owner is told
// first, by a direct call, so its preparation is finished before anything starts.
void CPlayerDlg::onPlay() {
    if (owner_) {
        platform::MessageEvent prepare(platform::WM_PREPARE_PLAYBACK, 0, 0);
        QCoreApplication::sendEvent(owner_.data(), &prepare);
    }
    if (playLocal(target_.data()))
        return;
    // Only a recorder streams a playback; the placeholder entry is left alone.
    CStaticEx* panel = recorderTarget();
    if (panel == nullptr)
        return;
    PanelCore& core = *panel->core();
    // A start is already on its way, so a second press is ignored.
    if (core.session().connectPending())
        return;
    // A running stream gets the play command where it is and does not jump to the time in the
    // pickers.
    if (core.session().playbackRunning()) {
        platform::PostMessage(panel, platform::WM_PLAYBACK_PLAY, 0, 0);
        return;
    }
    // PLAY begins a fresh trace of what was played, whereas a seek adds another range to the
    // existing one.
    played_.clear();
    startRecorderAt(*panel, MicrosecondsOf(startTime()));
}

void CPlayerDlg::onPause() {
    postIfPlaying(platform::WM_PLAYBACK_PAUSE);
}

void CPlayerDlg::onFastForward() {
    postIfPlaying(platform::WM_PLAYBACK_FAST_FORWARD);
}

void CPlayerDlg::onFastBackward() {
    postIfPlaying(platform::WM_PLAYBACK_FAST_BACKWARD);
}

// The parked seek is dropped first; otherwise poll would see the stream end and start it again at
// that place.
void CPlayerDlg::onStop() {
    recorderSeek_.reset();
    if (target_ && target_->archiveActive()) {
        target_->StopArchive();
        return;
    }
    CStaticEx* panel = recorderTarget();
    if (panel == nullptr)
        return;
    PanelCore& core = *panel->core();
    if (core.session().playbackRunning())
        platform::PostMessage(panel, platform::WM_PLAYBACK_STOP, 0, 0);
    // A start that is still connecting ends at its next cancellation check.
    if (core.session().connectPending()) {
        core.requestStop();
    }
}

}  // namespace halvue
