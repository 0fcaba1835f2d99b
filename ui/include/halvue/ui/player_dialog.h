// CPlayerDlg, the "Playback Control" window: a date and a time to start from, the PLAY, PAUSE,
// STOP, "<<" and ">>" buttons, and the time line of the target view panel's camera. For a
// recorder the buttons drive its playback; for an IP camera they drive the local playback of
// its recordings.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "halvue/platform/system_time.h"
#include "halvue/recording/recorded_file_list.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;

namespace halvue {

class CButtonDelta;
class CExportDlg;
class CStaticEx;
class CTimeLine;

// What the window asks of the local playback of a panel (recordings of its camera). The
// window keeps no playback state of its own. GUI thread.
class LocalPlayback {
public:
    enum class Command { kPlay, kPause, kStop, kFaster, kBackward, kStepForward, kStepBackward };
    virtual ~LocalPlayback() = default;
    // The panel plays recordings now (paused included).
    virtual bool active(const CStaticEx& panel) const = 0;
    // Starts playing camera `slot`'s recordings at `us` (microseconds since 1970, UTC).
    virtual void start(CStaticEx& panel, int slot, int64_t us) = 0;
    virtual void command(CStaticEx& panel, Command command) = 0;
    // Shows the moment `us`; `scrubbing` while the user drags (a frame near it will do).
    virtual void seek(CStaticEx& panel, int64_t us, bool scrubbing) = 0;
    // The time of the frame shown, when one is.
    virtual std::optional<int64_t> position(const CStaticEx& panel) const = 0;
};

// GUI-thread window, modeless, a normal window (not on top of the panels); its parent (the main
// window) owns it. It posts playback messages to its target panel, sets the panel's connection
// flags and asks the local playback for recordings.
class CPlayerDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int {
        kStop = 1044,
        kPause = 1045,
        kPlay = 1046,
        kFastBackward = 1047,
        kFastForward = 1048,
        kDate = 1094,
        kTime = 1095,
    };

    explicit CPlayerDlg(QWidget* parent = nullptr);
    ~CPlayerDlg() override;

    // The panel the buttons act on; may be null. Not owned; a destroyed panel reads as null.
    void SetTarget(CStaticEx* panel);
    CStaticEx* target() const;
    // The main window: PLAY asks it, synchronously, to prepare the active panel
    // (WM_PREPARE_PLAYBACK), which points this dialog at that panel. Not owned.
    void SetOwner(QObject* owner) { owner_ = owner; }
    // Called after a playback start was posted, so the main window refreshes its controls.
    std::function<void()> refreshOwner;

    // The start time PLAY would use: the date picker's day with the time picker's clock time.
    platform::SystemTime startTime() const;
    QDateEdit* datePicker() const { return date_; }
    QTimeEdit* timePicker() const { return time_; }

    void onPlay();
    void onPause();
    void onStop();
    void onFastForward();
    void onFastBackward();
    // One frame forward or back (local playback only; it pauses).
    void onStepForward();
    void onStepBackward();

    // The recordings the time line shows; null shows none. Shared with the recorders.
    void setRecordedFiles(std::shared_ptr<RecordedFileList> files);
    // The camera slot (1..32) a panel shows, 0 for none. Set by the main window.
    std::function<int(const CStaticEx&)> cameraSlotOf;
    // Not owned; may be null (then an IP camera cannot be played back).
    void setLocalPlayback(LocalPlayback* playback) { local_ = playback; }

    CTimeLine* timeLine() const { return timeLine_; }
    // Reads the recorded ranges of the target's camera again, on a worker; the strip is updated
    // when they arrive.
    void refreshRanges();
    // Ranges have arrived since the last target change.
    bool rangesLoaded() const { return rangesLoaded_; }
    // A seek from the time line: local playback seeks; a recorder is asked to play from there.
    void seekTo(int64_t us, bool scrubbing);
    // Sets the pickers to `us` in local time.
    void setPickers(int64_t us);

    // Exports [fromUs, toUs) of the target's camera; set by whoever offers export. The time
    // line's "Export..." calls it.
    // By default it opens an export window (CExportDlg) for the span.
    std::function<void(CStaticEx&, int slot, int64_t fromUs, int64_t toUs)> exportRange;
    // The export window opened last, while it is open.
    CExportDlg* lastExport() const;

private:
    // The camera slot of the target, 0 when none.
    int targetSlot() const;
    // The play head, the recorder's played span and a pending recorder seek, a few times a
    // second.
    void poll();
    void startRecorderAt(CStaticEx& panel, int64_t us);
    // PLAY on an IP camera: its recordings through the local playback, or a notice.
    void playRecordings(CStaticEx& panel);
    // A button on an IP camera goes to the local playback; false for other targets.
    bool localCommand(LocalPlayback::Command command);
    void showRanges(int slot, std::vector<TimeRange> ranges);

    // The target when it shows an NVR camera (type 1 or 2), else null.
    CStaticEx* recorderTarget() const;
    // Posts `msg` to the recorder target when it shows a playback.
    void postIfPlaying(int msg);

    QPointer<CStaticEx> target_;
    QPointer<QObject> owner_;
    QPointer<CExportDlg> lastExport_;
    QDateEdit* date_ = nullptr;
    QTimeEdit* time_ = nullptr;
    CTimeLine* timeLine_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer poll_;
    QTimer rangesTimer_;
    std::shared_ptr<RecordedFileList> files_;
    LocalPlayback* local_ = nullptr;
    bool rangesBusy_ = false;
    bool rangesAgain_ = false;
    bool rangesLoaded_ = false;
    int rangesSlot_ = 0;
    // A recorder seek waits for the running playback to end before it starts anew.
    std::optional<int64_t> recorderSeek_;
    // What the recorder of the target played since the last start, for the strip.
    std::optional<int64_t> requested_;
    std::vector<TimeRange> played_;
};

// The button pictures by resource id 161..176 (normal, pressed, disabled of each button, the
// focus look being the normal one); null for another id. GUI thread.
QPixmap PlayerButtonPicture(int resourceId);

}  // namespace halvue
