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

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;

namespace halvue {

class CButtonDelta;
class CExportDlg;
class CStaticEx;
class CTimeLine;
class PlaybackClock;

// GUI-thread window, modeless, a normal window (not on top of the panels); its parent (the main
// window) owns it. It keeps no playback state of its own: it posts playback messages to its
// target panel, sets the panel's connection flags, and drives the panels' playback of local
// recordings.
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
        // Local recordings only: the speed, and one frame back or on while paused.
        kSpeed = 1096,
        kStepBackward = 1097,
        kStepForward = 1098,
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

    // Local recordings: the list PLAY plays a camera's segments from (none: recorders only),
    // the camera slot a panel shows (0: none), whether the target is "All VIEW", and every
    // panel, of which those playing recordings then follow one clock.
    // The time line shows the target camera's ranges from the same list.
    void SetRecordings(std::shared_ptr<const RecordedFileList> recordings);
    std::function<int(CStaticEx*)> cameraOf;
    std::function<bool()> allView;
    std::function<std::vector<CStaticEx*>()> panels;
    // The clock the panels follow in step.
    const std::shared_ptr<PlaybackClock>& sharedClock() const { return clock_; }
    QComboBox* speedPicker() const { return speed_; }

    // The start time PLAY would use: the date picker's day with the time picker's clock time.
    platform::SystemTime startTime() const;
    QDateEdit* datePicker() const { return date_; }
    QTimeEdit* timePicker() const { return time_; }

    void onPlay();
    void onPause();
    void onStop();
    void onFastForward();
    void onFastBackward();
    void onStepForward();
    void onStepBackward();
    void onSpeedChosen(int index);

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

    // Exports [fromUs, toUs) of the target's camera. By default it opens an export window
    // (CExportDlg) for the span; the time line's "Export..." calls it.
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
    void showRanges(int slot, std::vector<TimeRange> ranges);

    // The target when it shows an NVR camera (type 1 or 2), else null.
    CStaticEx* recorderTarget() const;
    // Posts `msg` to the recorder target when it shows a playback.
    void postIfPlaying(int msg);

    // PLAY for a panel that is no recorder's: its camera's recordings, or a notice why not.
    // True when it handled the press.
    bool playLocal(CStaticEx* panel);
    // The panels a command on local recordings acts on: all that play them ("All VIEW",
    // then following one clock) or the target alone. Empty when the target plays none.
    std::vector<CStaticEx*> localGroup();
    // The speed picker and the step buttons.
    class QLayout* buildLocalControls();
    // Shows the speed of the target's local playback in the picker.
    void showLocalSpeed();

    QPointer<CStaticEx> target_;
    std::shared_ptr<const RecordedFileList> recordings_;
    std::shared_ptr<PlaybackClock> clock_;
    QComboBox* speed_ = nullptr;
    QPointer<QObject> owner_;
    QPointer<CExportDlg> lastExport_;
    QDateEdit* date_ = nullptr;
    QTimeEdit* time_ = nullptr;
    CTimeLine* timeLine_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer poll_;
    QTimer rangesTimer_;
    bool rangesBusy_ = false;
    bool rangesAgain_ = false;
    bool rangesLoaded_ = false;
    int rangesSlot_ = 0;
    // A recorder seek waits for the running playback to end before it starts anew.
    std::optional<int64_t> recorderSeek_;
    // What the recorder of the target played since the last start, for the strip.
    std::optional<int64_t> requested_;
    std::vector<TimeRange> played_;
    uint64_t framesAtStart_ = 0;
};

// The button pictures by resource id 161..176 (normal, pressed, disabled of each button, the
// focus look being the normal one); null for another id. GUI thread.
QPixmap PlayerButtonPicture(int resourceId);

}  // namespace halvue
