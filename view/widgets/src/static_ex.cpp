// CStaticEx: construction, the panel operations and the messages a panel receives.
#include "halvue/view/static_ex.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include "halvue/platform/post_message.h"
#include "playback_action_sender.h"

namespace halvue {

namespace {

// The queued repaint a worker asks for; coalesced so that a busy stream queues at most one.
const QEvent::Type kRepaintEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The recorder's OnRecordingTimer() is asked about once a second, until it returns false.
constexpr int kRecordingTimerPeriodMs = 1000;
// How long the notice about a replaced Windows folder stays over the picture.
constexpr int kFolderNoticeMs = 15000;
// Long enough to read a file name, short enough not to hide the picture.
constexpr int kSnapshotNoteMs = 4000;

}  // namespace

// The core is shared, since the recorder, the archive playback and the session functions are
// handed it too. The index counts from 0 and the visible name from 1, so index 0 shows as VIEW1.
CStaticEx::CStaticEx(int index, QWidget* parent)
    : QWidget(parent), core_(std::make_shared<PanelCore>(index)) {
    setObjectName(QString::number(kFirstControlId + index));
    text_ = QStringLiteral("VIEW%1").arg(index + 1);
    setFocusPolicy(Qt::ClickFocus);
    // The panel paints every pixel itself; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    // From here the core reports to this widget, until detach() passes null.
    core_->setEvents(this);
    setAcceptDrops(true);
}

// The order matters. The pop-up goes first, as it draws from this panel and has pointers into it;
// then the core loses its way to report here; then the recorder finishes while the core and the
// file list still exist.
CStaticEx::~CStaticEx() {
    destroyPopup();
    detach();
    recordingTimer_.stop();
    // Removes the hooks and finishes a running recording while the list is still held.
    recorder_.reset();
    if (actionSender_)
        actionSender_->close();
}

void CStaticEx::detach() {
    core_->setEvents(nullptr);
}

// Replaces the panel's recorder. The old one goes before the list it was built with is exchanged.
// A null list leaves the panel without a recorder, and the recording methods below allow for that.
void CStaticEx::attachRecorder(std::shared_ptr<RecordedFileList> fileList,
                               RecordingEnvironment environment) {
    recorder_.reset();
    recordedFiles_ = std::move(fileList);
    if (!recordedFiles_)
        return;
    PanelRecorderOptions options;
    options.environment = std::move(environment);
    // A snapshot worker may still call this after the widget is gone: it only ever touches
    // the widget on the GUI thread, through a guarded pointer.
    options.directoryNotFound = [self = QPointer<CStaticEx>(this)](PanelCore&) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        // The pointer is tested inside the function, so on the GUI thread, where the widget is
        // destroyed; a test on the calling thread could be out of date by the time the box opens.
        const auto show = [self] {
            if (self)
                self->showDirectoryNotFound();
        };
        // A blocking queued call to the thread it is made from would deadlock, so the GUI thread
        // calls directly. Another thread waits here until the user has closed the box.
        if (QThread::currentThread() == app->thread())
            show();
        else
            QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection);
    };
    // The writer thread must not wait for the user: the box is shown later, on the GUI thread.
    options.recordingFailed = [self = QPointer<CStaticEx>(this)](PanelCore&,
                                                                 const std::string& reason) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        // The text is copied before queueing, because the reference may no longer be valid when
        // the queued function runs.
        const QString text = QString::fromStdString(reason);
        QMetaObject::invokeMethod(
            app,
            [self, text] {
                if (self)
                    self->showRecordingFailed(text);
            },
            Qt::QueuedConnection);
    };
    options.directoryReplaced = [self = QPointer<CStaticEx>(this)](PanelCore&,
                                                                   const std::string& notice) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        const QString text = QString::fromStdString(notice);
        QMetaObject::invokeMethod(
            app,
            [self, text] {
                if (self)
                    self->showFolderNotice(text);
            },
            Qt::QueuedConnection);
    };
    // A recording the quota or the disk stopped says so where the red dot was.
    options.recordingLimit = [self = QPointer<CStaticEx>(this)](PanelCore&, RecordingEnd why) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        const QString text = QString::fromUtf8(RecordingEndText(why));
        QMetaObject::invokeMethod(
            app,
            [self, text] {
                if (self)
                    self->showRecordingStopped(text);
            },
            Qt::QueuedConnection);
    };
    options.snapshotWritten = [self = QPointer<CStaticEx>(this)](
                                  PanelCore&, const std::filesystem::path& file) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        // The note shows the file name without its folder.
        const QString name = QString::fromStdString(file.filename().string());
        QMetaObject::invokeMethod(
            app,
            [self, name] {
                if (self)
                    self->showSnapshotNote(name);
            },
            Qt::QueuedConnection);
    };
    recorder_ = std::make_unique<PanelRecorder>(core_, *recordedFiles_, std::move(options));
}

// Shows the note for kSnapshotNoteMs. Each note takes a new number, and a timer clears the text
// only if its number is still the latest. With notes at 0 s and 3 s, the first timer fires at 4 s,
// sees 2 instead of 1 and leaves the text; the second clears it at 7 s.
void CStaticEx::showSnapshotNote(const QString& fileName) {
    snapshotNote_ = tr("Saved %1").arg(fileName);
    const uint64_t number = ++snapshotNoteNumber_;
    update();
    QTimer::singleShot(kSnapshotNoteMs, this, [this, number] {
        if (number != snapshotNoteNumber_)
            return;
        snapshotNote_.clear();
        update();
    });
}

// The short text stays on the panel after the box is closed, until RecStart() clears it or
// showRecordingStopped() replaces it. The repaint is requested first because warning() does not
// return until the user answers.
void CStaticEx::showRecordingFailed(const QString& reason) {
    recordingFailure_ = tr("Rec failed");
    update();
    QMessageBox::warning(this, tr("Recording Error"),
                         tr("VIEW%1 Recording Failed\n%2").arg(index() + 1).arg(reason));
}

void CStaticEx::showFolderNotice(const QString& notice) {
    folderNotice_ = notice;
    update();
    QTimer::singleShot(kFolderNoticeMs, this, [this] {
        folderNotice_.clear();
        update();
    });
}

// Shares recordingFailure_ with the failure text, so the later of the two is shown. No box opens
// here.
void CStaticEx::showRecordingStopped(const QString& text) {
    recordingFailure_ = text;
    update();
}

void CStaticEx::showDirectoryNotFound() {
    QMessageBox::warning(this, tr("Error"),
                         tr("Not Found Directory! \nCheck [Settings]-[Path]-[Directory]."));
}

// The receiver of the panel's activation message: the owner that was set, otherwise the parent
// widget.
QObject* CStaticEx::owner() const {
    return owner_ ? owner_.data() : parent();
}

// --- Notifications from the workers -------------------------------------------------------

// Queued to the panel itself: a call still queued when the panel goes is dropped with it.
void CStaticEx::sessionStarted(const SessionStarted& event) {
    // The event is captured by value, so it outlives the worker's call, and the signal is emitted
    // on the panel's own thread.
    QMetaObject::invokeMethod(
        this, [this, event] { emit panelSessionStarted(event); }, Qt::QueuedConnection);
}

void CStaticEx::sessionEnded(const SessionEnded& event) {
    QMetaObject::invokeMethod(
        this, [this, event] { emit panelSessionEnded(event); }, Qt::QueuedConnection);
}

void CStaticEx::invalidate() {
    requestRepaint();
}

void CStaticEx::snapshotSaved(const SnapshotSaved& event) {
    QMetaObject::invokeMethod(
        this, [this, event] { emit panelSnapshotSaved(event); }, Qt::QueuedConnection);
}

void CStaticEx::snapshotFailed(const SnapshotFailed& event) {
    QMetaObject::invokeMethod(
        this, [this, event] { emit panelSnapshotFailed(event); }, Qt::QueuedConnection);
}

// Callable from a worker. exchange() returns the old value, so the caller that turns 0 into 1
// posts the event: three calls before the event is handled give one event.
void CStaticEx::requestRepaint() {
    if (repaintPosted_.exchange(1) == 0) {
        QCoreApplication::postEvent(this, new QEvent(kRepaintEvent));
    }
}

// Counts the view generation up, as markSizeChanged() does, and asks for a repaint. The methods
// that change the view call it after letting go of the renderer lock.
void CStaticEx::invalidateView() {
    viewGeneration_.fetch_add(1);
    requestRepaint();
}

bool CStaticEx::event(QEvent* event) {
    if (event->type() == kRepaintEvent) {
        // Cleared before the updates, so a request that comes in from now on posts a new event.
        // Cleared afterwards, such a request could be lost.
        repaintPosted_.store(0);
        update();
        if (popup_)
            popup_->update();
        return true;
    }
    if (const auto* message = platform::AsMessage(event)) {
        handleMessage(message->msg(), message->wParam(), message->lParam());
        return true;
    }
    return QWidget::event(event);
}

// Archive playback gets the message first and takes the playback commands while it is active, so
// they do not reach a recorder's playback below.
void CStaticEx::handleMessage(int msg, intptr_t, intptr_t) {
    if (runArchiveCommand(msg))
        return;
    PanelCore& c = *core_;
    // The state is needed because TogglePlayback() works both ways: START on a running playback
    // would stop it, and STOP on an idle panel would start one.
    const bool playback = c.session().playbackRunning();
    switch (msg) {
        case platform::WM_PLAYBACK_START:
            if (!playback) {
                setText(tr("Now Connecting..."));
                TogglePlayback();
            }
            break;
        case platform::WM_PLAYBACK_STOP:
            if (playback)
                TogglePlayback();
            break;
        case platform::WM_PLAYBACK_PAUSE:
        case platform::WM_PLAYBACK_FAST_FORWARD:
        case platform::WM_PLAYBACK_FAST_BACKWARD:
        case platform::WM_PLAYBACK_PLAY:
        case platform::WM_PLAYBACK_PLAY2:
            if (!playback)
                break;
            runPlaybackCommand(msg);
            update();
            break;
        case platform::WM_VIEW_ACTIVATE:
            // The pop-up posts this message with zeros. The panel passes it on with its index,
            // which tells the receiver which panel was meant.
            platform::PostMessage(owner(), platform::WM_VIEW_ACTIVATE, index(), 0);
            break;
        default:
            break;
    }
}

// --- Operations ---------------------------------------------------------------------------

bool CStaticEx::createRenderer() {
    dwrpContext* context = dwrpCreate(nullptr, 1, 2);
    // Attached even when creation failed; methods that use the context test it for null under the
    // lock.
    core_->frames().attachRenderer(context);
    if (context == nullptr)
        return false;
    // The inset is sized from the shorter side. A panel of 640 by 480 gives m = 480, so the size
    // passed is 96 and the position 48, 48.
    const int m = std::min(width(), height());
    {
        auto locked = core_->frames().lockRenderer();
        dwrpSetPanoramaAspect(context, 0.3f);
        dwrpSetMode(context, 0);
        // The shared state is set along with the context under one lock, so a reader such as
        // viewMode() does not see one without the other.
        locked.state().viewMode = 0;
        locked.state().flipBits = 0;
        locked.state().insetVisible = 0;
        locked.state().sizeChanged = 1;
        dwrpSetInset(context, 0, m / 5);
        dwrpSetInsetPosition(context, m / 10, m / 10);
    }
    invalidateView();
    return true;
}

void CStaticEx::SetCamera(const Camera& entry, const CameraExtra& extra) {
    core_->setCamera(entry, extra);
    // Another camera's last picture is not shown while this one connects.
    showedPicture_ = false;
}

bool CStaticEx::ReconnectNow() {
    const bool asked = halvue::RetryNow(core_);
    update();
    return asked;
}

void CStaticEx::SetSettings(const PathSettings& settings) {
    core_->setSettings(settings);
}

// A local recording or file gives way before live video is toggled. The halvue:: prefix is needed,
// as the plain name would find this method again.
void CStaticEx::ToggleLive() {
    StopArchive();
    halvue::ToggleLive(core_, timings_);
    update();
}

void CStaticEx::TogglePlayback() {
    // With an archive playing, the toggle means off, and no recorder playback is started in its
    // place.
    if (archiveActive_) {
        StopArchive();
        return;
    }
    const PanelCore& c = *core_;
    // Worked out before the toggle, which changes these states. The connecting text is set only
    // for a camera that is not of the IP type and has neither a playback running nor a recorder
    // stream open.
    const bool starting = c.camera().type != kCameraTypeIp && !c.session().playbackRunning() &&
                          !c.session().nvrStreamOpen();
    if (starting)
        setText(tr("Now Connecting..."));
    halvue::TogglePlayback(core_, timings_);
    update();
}

void CStaticEx::Disconnect() {
    // Does nothing unless an archive is playing, so PlayArchive() can call Disconnect() for live
    // video without stopping itself.
    StopArchive();
    if (core_->recordingMode() == 1)
        stopRecordingTimer();
    halvue::Disconnect(core_, timings_);
    update();
}

void CStaticEx::SetMode(int mode) {
    // A record waiting for the first picture belongs to the mode it was given in.
    hasPendingView_ = false;
    {
        auto locked = core_->frames().lockRenderer();
        // A result of 0 means the renderer did not take the mode; viewMode then keeps its old
        // value and no repaint is asked for. Without a context the mode is just stored.
        if (locked.context() != nullptr && dwrpSetMode(locked.context(), mode) == 0)
            return;
        locked.state().viewMode = mode;
        // Modes 0 and 5 have no inset, so it is switched off here, and SetInsetVisible() ignores
        // calls in these modes.
        if (mode == 0 || mode == 5) {
            if (locked.context() != nullptr)
                dwrpShowInset(locked.context(), 0);
            locked.state().insetVisible = 0;
        }
    }
    invalidateView();
}

void CStaticEx::SetInsetVisible(int show) {
    {
        auto locked = core_->frames().lockRenderer();
        if (locked.state().viewMode == 0 || locked.state().viewMode == 5)
            return;
        if (locked.context() != nullptr)
            dwrpShowInset(locked.context(), show);
        locked.state().insetVisible = show;
    }
    invalidateView();
}

void CStaticEx::SetViewRecord(const dwrpViewRecord& record) {
    // The limits the record is held to depend on the view size: a panel that a layout change
    // has just resized must take it at its new size, not keep the old size's clamped view.
    withRendererState([&](RendererAccess& locked) {
        applyRenderSize(locked, renderSize());
        dwrpSetViewRecord(locked.context(), &record);
    });
    // Kept for later if no picture has arrived yet. This also covers a panel without a renderer,
    // where the block above did not run.
    hasPendingView_ = !core_->session().hasPicture();
    pendingView_ = record;
}

// Runs fn with the renderer locked, so the context must not be used after fn returns. Returns
// false without calling fn when there is no context; otherwise the view is invalidated once the
// lock is released.
bool CStaticEx::withRenderer(const std::function<void(dwrpContext*)>& fn) {
    {
        auto locked = core_->frames().lockRenderer();
        if (locked.context() == nullptr)
            return false;
        fn(locked.context());
    }
    invalidateView();
    return true;
}

// As withRenderer(), but fn gets the locked access itself and can change the shared state together
// with the context.
bool CStaticEx::withRendererState(const std::function<void(RendererAccess&)>& fn) {
    {
        auto locked = core_->frames().lockRenderer();
        if (locked.context() == nullptr)
            return false;
        fn(locked);
    }
    invalidateView();
    return true;
}

void CStaticEx::SetPlaybackTime(const platform::SystemTime& time) {
    core_->setPlaybackTime(time);
}

bool CStaticEx::running() const {
    return core_->session().liveRunning() || core_->session().playbackRunning();
}

// Answers from the shared state, not the context, so it also works before a renderer exists.
int CStaticEx::viewMode() const {
    auto locked = core_->frames().lockRenderer();
    return locked.state().viewMode;
}

int CStaticEx::insetVisible() const {
    auto locked = core_->frames().lockRenderer();
    return locked.state().insetVisible;
}

void CStaticEx::setText(const QString& text) {
    text_ = text;
    // Painted at once rather than when the event loop next runs, so a connecting text is on screen
    // before the call that follows it.
    repaint();
}

// Stores the values without repainting; they show at the next paint.
void CStaticEx::setHighlight(bool on, int width, const QColor& colour) {
    highlightOn_ = on;
    highlightWidth_ = width;
    highlightColour_ = colour;
}

// --- Recording ----------------------------------------------------------------------------

void CStaticEx::StartRecording() {
    if (recorder_)
        recorder_->StartRecording();
    update();
}

void CStaticEx::StopRecording() {
    if (recorder_)
        recorder_->StopRecording();
    update();
}

void CStaticEx::RecStart() {
    // A new attempt removes the old failure text first; it comes back below only if the press was
    // refused.
    recordingFailure_.clear();
    if (recorder_) {
        recorder_->RecStart();
        // Refused because the quota or the disk is still full: say so again rather than
        // leave the press without an answer.
        const RecordingEnd last = recorder_->session().lastEnd();
        if (!core_->recordingOn() && (last == RecordingEnd::kQuota || last == RecordingEnd::kDisk))
            recordingFailure_ = QString::fromUtf8(RecordingEndText(last));
    }
    update();
}

void CStaticEx::setSourceRecordingState(bool recording, const QString& note) {
    // Repeated reports of the same state cost no repaint.
    if (recording == sourceRecording_ && note == sourceNote_)
        return;
    sourceRecording_ = recording;
    sourceNote_ = note;
    update();
}

void CStaticEx::RecStop() {
    // Acts in recording mode 1 alone, the same mode in which Disconnect() stops the timer.
    if (core_->recordingMode() != 1)
        return;
    if (recorder_)
        recorder_->RecStop();
    else
        core_->disarmRecordingTimer();
    stopRecordingTimer();
    update();
}

bool CStaticEx::OnSessionRestart() {
    // The caller learns whether to resume recording; without a recorder the answer is no.
    const bool resume = recorder_ ? recorder_->OnSessionRestart() : false;
    update();
    return resume;
}

void CStaticEx::OnSessionEnded() {
    if (recorder_)
        recorder_->OnSessionEnded();
    update();
}

void CStaticEx::startRecordingTimer() {
    recordingTimer_.start(kRecordingTimerPeriodMs, this);
}

void CStaticEx::stopRecordingTimer() {
    recordingTimer_.stop();
}

void CStaticEx::timerEvent(QTimerEvent* event) {
    // Both timers arrive here and are told apart by id. The stall timer repaints only once the
    // wait has reached stallNoticeAfter_, and stops itself when live video has ended.
    if (event->timerId() == stallTimer_.timerId()) {
        // The notice appears, and counts, without new frames to repaint for.
        if (!core_->session().liveRunning())
            stallTimer_.stop();
        else if (std::chrono::steady_clock::now() - stallSince_ >= stallNoticeAfter_)
            update();
        return;
    }
    if (event->timerId() == recordingTimer_.timerId()) {
        // The timer ends itself when the recorder is gone or reports that it needs no further
        // ticks.
        if (!recorder_ || !recorder_->OnRecordingTimer())
            recordingTimer_.stop();
        update();
        return;
    }
    QWidget::timerEvent(event);
}

}  // namespace halvue
