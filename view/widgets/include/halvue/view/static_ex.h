// CStaticEx, the view panel widget: paints its panel core's frame dewarped at the widget's
// size with a status overlay, turns pointer drags and the wheel into view movements, and
// offers the main window the panel operations.
//
// Threading: a GUI-thread widget. StepView, withRenderer and invalidateView may be called from
// any thread; everything else from the GUI thread only. Workers reach
// the widget only through posted events.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QMimeData;

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dwrp.h"
#include "halvue/panel_core.h"
#include "halvue/playback.h"
#include "halvue/recording/session/panel_recorder.h"
#include "halvue/stream/sessions.h"
#include "halvue/stream/stream_chooser.h"
#include "halvue/view/image_view_dialog.h"

namespace halvue {

// The status texts of the overlay: the first line, and the frame time during playback (empty
// during live video). Pure; thread-safe.
struct OverlayText {
    QString status;
    QString frameTime;
};
// `half` and `reverse` come from a playback of local recordings (1/2x, backward at 1x too).
OverlayText MakeOverlayText(bool playback, const QString& cameraName, int forwardSpeed,
                            int backwardSpeed, const platform::SystemTime& frameTime,
                            bool half = false, bool reverse = false);

// Sends a panel's playback actions to its recorder in order, off the GUI thread. Private.
class PlaybackActionSender;

class CStaticEx : public QWidget, private PanelEvents {
    Q_OBJECT
public:
    static constexpr int kFirstControlId = 1111;

    // Panel `index` 0..15 (control 1111 + index, text "VIEW<index + 1>"). The parent owns it.
    CStaticEx(int index, QWidget* parent = nullptr);
    // Stops notifications first, then lets the core go (a given-up worker may still hold it).
    ~CStaticEx() override;

    int index() const { return core_->index; }
    // The shared panel state; the widget keeps a share, sessions hold their own.
    const std::shared_ptr<PanelCore>& core() const { return core_; }

    // Receiver of WM_VIEW_ACTIVATE; the parent when never set. Not owned; must outlive the
    // panel or be replaced first.
    void setOwner(QObject* owner) { owner_ = owner; }
    // Stops every notification from sessions; when it returns none runs or follows.
    void detach();
    // Timing rules for the sessions and the stop wait (tests shorten them).
    void setTimings(const SessionTimings& timings) { timings_ = timings; }

    // Gives the panel its recorder (snapshots, recordings) writing into `fileList`, which the
    // panel keeps alive while it needs it. Without one, JPEG and recording do nothing.
    void attachRecorder(std::shared_ptr<RecordedFileList> fileList,
                        RecordingEnvironment environment = {});
    // The panel's recorder, or null before attachRecorder.
    PanelRecorder* recorder() const { return recorder_.get(); }
    // What the overlay says about the last recording that ended by itself ("Rec failed",
    // "Rec stopped: quota full"); empty while none did. GUI thread.
    QString recordingNotice() const { return recordingFailure_; }

    // --- Panel operations --------------------------------------------------------------
    // Creates the renderer context (software device, read-back) with lens 2, mode 0, no
    // inset. False when the context cannot be made; the panel then shows only its text.
    bool createRenderer();
    void SetCamera(const Camera& entry, const CameraExtra& extra = {});
    void SetSettings(const PathSettings& settings);
    void ToggleLive();
    void TogglePlayback();
    void Disconnect();
    void SetMode(int mode);
    void SetInsetVisible(int show);
    void SetViewRecord(const dwrpViewRecord& record);
    // One button step of pan, tilt and zoom. Any thread.
    void StepView(int flags, int amount);
    void SetPlaybackTime(const platform::SystemTime& time);

    // --- Playback of local recordings and video files -----------------------------------
    // Plays camera slot `camera`'s recordings from `recordings` from wall time `startUs`
    // (microseconds since 1970 UTC), following `clock` when given (panels in step), after
    // stopping what the panel showed. The answer (nothing recorded, a jump) shows on the panel.
    void PlayArchive(std::shared_ptr<const RecordedFileList> recordings, int camera,
                     int64_t startUs, std::shared_ptr<PlaybackClock> clock = nullptr);
    // Plays a video file from its start in this panel. False, with a notice on the panel,
    // when `path` names no regular file.
    bool OpenVideoFile(const QString& path);
    // Ends the playback of recordings or a file (nothing when none runs).
    void StopArchive();
    // A playback of recordings or a file was started on this panel and has not ended.
    bool archiveActive() const { return archiveActive_; }
    // The panel's playback engine, made on first use. GUI thread.
    ArchivePlayback& archive();
    // A line over the panel for a while: why PLAY did nothing, where a seek went.
    void showPlaybackNotice(const QString& text);
    QString playbackNotice() const { return playbackNotice_; }
    // The brief note naming the snapshot file last written ("Saved NAME.jpg"); empty once it
    // has gone. GUI thread.
    QString snapshotNote() const { return snapshotNote_; }
    void showSnapshotNote(const QString& fileName);
    // The recording badge's text ("REC 01:23"), empty while the panel does not record.
    QString recordingBadge() const;
    // Overlay lines are elided to fit with this character.
    static constexpr char16_t kEllipsis = u'\u2026';
    // The dark band behind overlay text: opaque enough that white text keeps a contrast of
    // more than 7:1 over a white picture.
    static constexpr int kOverlayBandAlpha = 210;
    void StartRecording();
    void StopRecording();
    // Rec Start / Rec Stop on this panel; Rec Stop also kills timer 11.
    void RecStart();
    void RecStop();
    // A session ended by failing, before the panel restarts: stops a running
    // recording; true when timer 11 must be started so that it resumes.
    bool OnSessionRestart();
    // A session ended when stopped or given up.
    void OnSessionEnded();
    // PopUp command: opens the framed pop-up window over the panel, or closes the open one.
    void TogglePopup();
    // Double click: opens the full-screen pop-up on the screen under the pointer, unless a
    // pop-up is open already.
    void OpenFullScreenPopup();
    // The open pop-up window, or null. The panel deletes it with itself.
    ImageViewDlg* popup() const;

    // Runs `fn` with the context under the render lock (not without a context), then
    // repaints with a fresh render. Returns whether it ran. Any thread.
    bool withRenderer(const std::function<void(dwrpContext*)>& fn);
    // As withRenderer, with the panel's renderer state beside the context.
    bool withRendererState(const std::function<void(RendererAccess&)>& fn);
    // Repaint with a fresh render: the view changed. Any thread.
    void invalidateView();

    // Live or playback session running.
    bool running() const;
    int viewMode() const;
    int insetVisible() const;

    // The window text shown while no picture is shown ("VIEW1", "Now Connecting...").
    QString text() const { return text_; }
    // Sets the text and repaints at once.
    void setText(const QString& text);
    // The notice that a Windows folder of the path settings was replaced by the default one,
    // shown over the picture for a while after the first snapshot or recording; else empty.
    QString folderNotice() const { return folderNotice_; }

    void setHighlight(bool on, int width, const QColor& colour);
    bool highlightOn() const { return highlightOn_; }
    int highlightWidth() const { return highlightWidth_; }
    QColor highlightColour() const { return highlightColour_; }

    // Layout place 0..9 (0: not placed).
    int slot() const { return slot_; }
    void setSlot(int slot) { slot_ = slot; }
    // The picture is shown in the pop-up window instead of the panel.
    bool popupActive() const { return popupActive_; }
    // The layout shows this panel alone (1VIEW): it is shown the camera's main stream.
    void setSingleView(bool single);
    // Which of the camera's streams the panel is shown. GUI thread.
    CameraStreamPick shownStream() const { return chooser_.shown(); }

    // The camera's own stream shown is being recorded (continuously or by Rec Start): a red
    // ring in the overlay. `note` says why it is not recorded though wanted (another process
    // records it, the folder cannot be made), empty when nothing is wrong. GUI thread.
    void setSourceRecordingState(bool recording, const QString& note);
    bool sourceRecording() const { return sourceRecording_; }
    const QString& sourceRecordingNote() const { return sourceNote_; }

    // Timer 11: one second while a recording of this panel is wanted.
    void startRecordingTimer();
    void stopRecordingTimer();
    bool recordingTimerRunning() const { return recordingTimer_.isActive(); }
    // How long a live stream may bring no new picture before the panel says so over the last
    // one (a camera that stopped sending keeps its connection until the read limit).
    static constexpr std::chrono::milliseconds kStallNoticeAfter{5000};
    void setStallNoticeAfter(std::chrono::milliseconds after) { stallNoticeAfter_ = after; }

    // How much darker the last picture is shown while the panel reconnects.
    static inline const QColor kReconnectDimming{0, 0, 0, 140};
    // Where the reconnect notice is drawn; a click on it while the panel waits retries at once.
    QRect reconnectNoticeRect() const;
    // Reconnect now: a panel waiting to reconnect tries at once. False when it is not waiting.
    bool ReconnectNow();

    // The picture last rendered (null before the first render).
    const QImage& picture() const { return picture_; }
    // Paint statistics.
    struct PaintStats {
        uint64_t paints = 0;
        uint64_t renders = 0;
        uint64_t renderNanoseconds = 0;
        // CPU time of the GUI thread in renders: the whole cost of views small enough to be
        // rendered on that thread alone, and immune to other processes on the machine.
        uint64_t renderCpuNanoseconds = 0;
    };
    PaintStats paintStats() const { return stats_; }

    // Drag and drop: a camera (its configuration slot 1..32 as decimal text) or a panel (its
    // index 0..15) dragged onto a panel. A panel is dragged with Ctrl held (a plain drag
    // steers the view).
    static constexpr const char* kCameraMimeType = "application/x-halvue-camera";
    static constexpr const char* kPanelMimeType = "application/x-halvue-panel";

signals:
    // The panel's session events, emitted on the GUI thread in the order the panel raised
    // them; a failed session's end comes before the panel reconnects.
    void panelSessionStarted(const halvue::SessionStarted& event);
    void panelSessionEnded(const halvue::SessionEnded& event);
    // A snapshot asked of the panel was written, or could not be.
    void panelSnapshotSaved(const halvue::SnapshotSaved& event);
    void panelSnapshotFailed(const halvue::SnapshotFailed& event);
    // A camera of configuration slot `slot` was dropped on the panel.
    void cameraDropped(int index, int slot);
    // Panel `source` was dropped on this panel.
    void panelDropped(int index, int source);
    // Left button down on the panel (after the drag start point was stored).
    void clicked(int index);
    void doubleClicked(int index);
    // Right button released over the panel, at `globalPos`.
    void contextMenuRequested(int index, QPoint globalPos);
    // What the playback of recordings or a file reported (PlaybackReport::Kind as an int),
    // on the GUI thread.
    void archiveReport(int index, int kind, qint64 us, QString text);
    // A video file was dropped on the panel and is playing.
    void videoFileOpened(int index, QString path);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // PanelEvents, called on worker threads: everything becomes a queued call on the GUI
    // thread, which emits the signal of the same event.
    void sessionStarted(const SessionStarted& event) override;
    void sessionEnded(const SessionEnded& event) override;
    void invalidate() override;
    void viewChanged() override { invalidateView(); }
    void snapshotSaved(const SnapshotSaved& event) override;
    void snapshotFailed(const SnapshotFailed& event) override;

    QObject* owner() const;
    void requestRepaint();
    void handleMessage(int msg, intptr_t wParam, intptr_t lParam);
    // Pause, play, fast forward or fast backward of the running playback: the speed rule at
    // once, the recorder's actions on the sender's worker.
    void runPlaybackCommand(int msg);
    bool renderPicture();
    void paintText(class QPainter& painter);
    void paintOverlay(class QPainter& painter, QSize area, bool withFrame);
    void paintHighlight(class QPainter& painter, QSize area);
    void paintReconnecting(class QPainter& painter);
    // The last picture dimmed under "No picture from the camera for N s".
    void paintStalled(class QPainter& painter, int seconds);
    // Whole seconds a streaming live session has brought no new picture, once that is at least
    // stallNoticeAfter_; else 0. Keeps the repaint timer that shows the notice running.
    int stalledSeconds();
    // The session waits to reconnect or is opening the stream again after a failure.
    bool reconnecting() const;
    // The pop-up shows the picture and steers through the panel's own handlers.
    friend class ImageViewDlg;
    // The size pictures are rendered at: the pop-up's while one is open.
    QSize renderSize() const;
    // The render size must be set again; the view now covers `area`.
    void markSizeChanged(QSize area);
    // Gives the renderer `area` when it was marked by markSizeChanged or differs from the size
    // last given. Under the render lock.
    void applyRenderSize(RendererAccess& locked, QSize area);
    void destroyPopup();
    QFont overlayFont() const;
    // Shows the missing-directory box over the panel and returns once it is closed. Any
    // thread: a worker asks the GUI thread and waits.
    void showDirectoryNotFound();
    void showRecordingFailed(const QString& reason);
    void showFolderNotice(const QString& notice);
    void showRecordingStopped(const QString& text);
    // The report of the playback engine, on the GUI thread.
    void onArchiveReport(int kind, int64_t us, const QString& text);
    // Routes PLAY, PAUSE, STOP, << and >> to the playback of recordings; false when none runs.
    bool runArchiveCommand(int msg);
    QString overlayName() const;

    std::shared_ptr<PanelCore> core_;
    QPointer<QObject> owner_;
    SessionTimings timings_;
    QString text_;
    // Why the last recording failed, shown in the overlay until the next one starts.
    QString recordingFailure_;
    QString folderNotice_;
    std::unique_ptr<ArchivePlayback> archive_;
    bool archiveActive_ = false;
    // The file shown in place of a camera name while a file plays.
    QString archiveTitle_;
    QString playbackNotice_;
    uint64_t playbackNoticeNumber_ = 0;
    QString snapshotNote_;
    uint64_t snapshotNoteNumber_ = 0;
    // Runs while the panel's dewarped recording runs: the badge's elapsed time.
    QElapsedTimer recordingClock_;
    void followRecordingClock();
    bool sourceRecording_ = false;
    QString sourceNote_;
    bool highlightOn_ = false;
    int highlightWidth_ = 0;
    QColor highlightColour_;
    int slot_ = 0;
    bool popupActive_ = false;
    QPointer<ImageViewDlg> popup_;
    int lastX_ = 0;
    int lastY_ = 0;
    // A left press that may become a panel drag, and where it began.
    bool panelDragArmed_ = false;
    QPoint pressAt_;
    // Starts the panel drag once the pointer moved far enough; true when it did.
    bool maybeStartPanelDrag(QMouseEvent* event);
    // A video file carried by a drag: whether it is one, and playing it on this panel.
    static bool carriesVideoFile(const QMimeData* mime);
    bool playDroppedFile(const QMimeData* mime);
    QBasicTimer recordingTimer_;
    QBasicTimer stallTimer_;
    std::chrono::milliseconds stallNoticeAfter_ = kStallNoticeAfter;
    uint64_t stallFrames_ = 0;
    std::chrono::steady_clock::time_point stallSince_{};
    std::shared_ptr<PlaybackActionSender> actionSender_;
    // The list outlives the recorder: declared first, destroyed last.
    std::shared_ptr<RecordedFileList> recordedFiles_;
    std::unique_ptr<PanelRecorder> recorder_;

    std::atomic<int> repaintPosted_{0};
    std::atomic<uint64_t> viewGeneration_{1};

    // Paint state: the picture last rendered and what it was rendered from.
    QImage picture_;
    uint64_t renderedFrames_ = 0;
    uint64_t renderedGeneration_ = 0;
    QSize renderedSize_;  // last size given to the renderer; under the render lock
    bool showedPicture_ = false;
    // A view record given before the panel showed a picture (a preset applied at start-up) is
    // given again at the first render: its limits depend on the picture and render sizes,
    // which are only known then. GUI thread.
    bool hasPendingView_ = false;
    dwrpViewRecord pendingView_{};
    PaintStats stats_;

    // The camera stream for the view's size: the view's scale as last rendered, and the
    // chooser it drives at every paint. GUI thread.
    void chooseStream();
    // "main 2592x1944, software": the stream, its size and the decoder that runs.
    QString decoderLine() const;
    StreamChooser chooser_;
    bool singleView_ = false;
    double viewScale_ = 0.0;
    int viewFrameWidth_ = 0;
};

}  // namespace halvue
