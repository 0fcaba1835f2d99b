// CPlayerDlg, the "Playback Control" window: a date and a time to start from, and the PLAY,
// PAUSE, STOP, "<<" and ">>" buttons that drive NVR playback in the target view panel.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "halvue/platform/system_time.h"

class QComboBox;
class QDateEdit;
class QTimeEdit;

namespace halvue {

class CButtonDelta;
class CStaticEx;
class PlaybackClock;
class RecordedFileList;

// GUI-thread dialog, modeless and always on top; its parent (the main window) owns it. It keeps
// no playback state: it only posts playback messages to its target panel and sets the panel's
// connection flags.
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
    void SetRecordings(std::shared_ptr<const RecordedFileList> recordings) {
        recordings_ = std::move(recordings);
    }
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

private:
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
    QDateEdit* date_ = nullptr;
    QTimeEdit* time_ = nullptr;
};

// The button pictures by resource id 161..176 (normal, pressed, disabled of each button, the
// focus look being the normal one); null for another id. GUI thread.
QPixmap PlayerButtonPicture(int resourceId);

}  // namespace halvue
