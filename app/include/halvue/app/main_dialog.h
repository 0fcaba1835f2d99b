// CMarloCamDlg, the main window "Halvue": the control column, the sixteen view panels in one
// of six layouts, the commands, the messages from the panels and the steering worker.
//
// Threading: a GUI-thread widget. Workers reach it only through posted messages; the steering
// worker reads the atomics below and works on the panels' cores, never on a widget.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "halvue/app/presets.h"
#include "halvue/app/view_mode.h"
#include "halvue/app/window_services.h"
#include "halvue/config.h"
#include "halvue/recording/recorded_file_list.h"
#include "halvue/stream/sessions.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListView;
class QToolButton;
class QMenu;
class QPushButton;
class QRadioButton;
class QSoundEffect;
class QTimer;

namespace halvue {

class CButtonDelta;
class CameraListModel;
class CCustomSlider;
class CPlayerDlg;
class CStaticEx;
class CStaticPreSet;
class SteeringWorker;
class WindowArchive;

// Control ids of the main window; they are also the controls' object names.
namespace ctl {
inline constexpr int kLayoutCombo = 1001;
inline constexpr int kOrth = 1002, kCeil = 1003, kDesk = 1004, kAround = 1005, kAround4 = 1006,
                     kPano = 1007, kRing = 1008;
inline constexpr int kUp = 1009, kLeft = 1010, kRight = 1011, kDown = 1012, kCenter = 1013;
inline constexpr int kZoomIn = 1014, kSmall = 1015, kZoomOut = 1016, kSpeedSlider = 1017;
inline constexpr int kJpeg = 1019, kSetting = 1020, kVersion = 1021, kLive = 1022;
inline constexpr int kCameraCombo = 1038, kPresetGroup = 1039, kPresetSet = 1048,
                     kPresetClear = 1049, kRotate = 1050;
inline constexpr int kRecStart = 1075, kFirstPresetCell = 1091, kRecStop = 1099, kAdjust = 1105;
inline constexpr int kFirstPanel = 1111, kAllView = 1127, kOnlyActiveView = 1128, kDummy = 1131;
inline constexpr int kDewarp = 1137, kPlayback = 180;
inline constexpr int kAutoFit = 1203;
// Context menu commands.
inline constexpr int kMenuFirstView = 32784, kMenuReset = 32802, kMenuPopUp = 32803;
inline constexpr int kMenuOpenVideoFile = 32804;
inline constexpr int kMenuReconnectNow = 32810, kMenuRestoreAtStart = 32811;
inline constexpr int kAboutCommand = 16;
}  // namespace ctl

// Panel frame colours.
inline const QColor kActiveFrameColour(200, 0, 0);
inline const QColor kOnlyActiveFrameColour(0, 200, 0);
inline const QColor kAllViewFrameColour(200, 125, 0);

// The camera-list index of the enabled entry with rank `rank` among the enabled entries
// (entry 0, the placeholder, has rank 0); none when fewer entries are enabled.
std::optional<int> CameraByRank(const CameraList& cameras, int rank);

// One row of the Help -> Keyboard page.
struct KeyHelpRow {
    QString keys;
    QString action;
};
// The window's keys, as the Keyboard page lists them.
std::vector<KeyHelpRow> KeyboardHelp();

class CMarloCamDlg : public QDialog {
    Q_OBJECT
public:
    // Builds the window and runs the start-up: configuration from `configFile`, target,
    // steering worker, layout, recorded-file index, video library. Its dialogs, boxes and
    // clocks come from `services` (null: DesktopServices). The caller owns it.
    explicit CMarloCamDlg(std::filesystem::path configFile,
                          std::unique_ptr<WindowServices> services = nullptr,
                          QWidget* parent = nullptr);
    // Runs the shutdown if close() did not.
    ~CMarloCamDlg() override;

    // Stops the steering worker (waiting for it), stops every panel, writes the application
    // values. Runs once; later calls do nothing.
    void shutdown();

    // Timing rules handed to every panel (tests shorten them).
    void setSessionTimings(const SessionTimings& timings);

    // --- State the commands work on (read by tests and the playback dialog) ---------------
    CStaticEx* panel(int index) const { return panels_[index]; }
    int activePanel() const { return activePanel_.load(); }
    int layout() const { return layout_; }
    int target() const;
    int selectedCamera() const { return selectedCamera_; }
    int modeCode(int index) const { return modeCode_[index]; }
    void setModeCode(int index, int code) { modeCode_[index] = code; }
    int speed(int index) const { return speed_[index].load(); }
    // The hold buttons held down now (hold:: bits of steering_worker.h), as the steering
    // worker reads them.
    const std::atomic<int>& heldButtons() const { return heldButtons_; }
    const Configuration& configuration() const { return config_; }
    Configuration& configuration() { return config_; }
    int cameraSelection(int index) const { return config_.app.cameraSelection[index]; }
    int viewLeft() const { return view1Left_; }

    // --- Operations of the layouts and targeting ------------------------------------------
    void applyLayout(int layout, bool fullRepaint);
    enum class ActivateForm { kClick, kMessage };
    void activatePanel(int index, ActivateForm form);
    void refillCameraCombo();
    void applyTarget(bool forced);
    // The panel context menu as built for `panel` (the caller owns it); the window shows it.
    QMenu* buildContextMenu(int panel);
    // The window's own menu, opened by a right click beside the panels: "&About Halvue..."
    // (command 16), which opens the box the Version button opens. The caller owns it.
    QMenu* buildWindowMenu();
    void onMenuCommand(int command);
    // Sets the menu slot and panel as a right click on `panel` does.
    void rememberMenuPanel(int panel);

    // --- Commands ------------------------------------------------------------------------
    void onLive(bool shift);
    void onModeButton(int controlId);
    void onCenter();
    void onSmall();
    void onAdjust();
    // "Auto fit" (in Adjust): finds the image circle in each target panel's frame, makes it
    // the panel's circle and stores it with the panel's camera.
    void onAutoFit();
    void onDewarp();
    void onJpeg();
    void onRecStart();
    void onRecStop();
    void onPlayback();
    void onSetting();
    void onVersion();
    // Applies a confirmed settings dialog: camera entries 1..32 and the path settings. Panels
    // whose camera is unchanged keep running with their view; `extrasBefore` are the entries'
    // additions before the dialog (null: config_.extras, unchanged).
    void applySettings(const CameraList& cameras, const PathSettings& path,
                       const CameraExtraList* extrasBefore = nullptr);
    // Store `code` for a panel and apply it (renderer mode, mirror bits).
    void applyModeCode(int index, int code);
    // WM_PREPARE_PLAYBACK; returns 1.
    int preparePlayback();

    void refreshEnabling();
    void refreshButtonPictures();
    // Whether a view-mode button shows its selected picture.
    bool modeButtonSelected(int controlId) const;
    // How often the shutter sound was started.
    int shutterPlays() const { return shutterPlays_; }

    // The recordings every panel's recorder adds to and the quota is checked against.
    RecordedFileList& recordedFiles() { return *recordedFiles_; }

    // The recordings of the cameras' own streams (main_dialog_archive.cpp): continuous for the
    // cameras set to record always, and those Rec Start begins.
    WindowArchive& archive() { return *archive_; }
    // The camera slot panel `index` was last started with, 0 for none.
    int panelCamera(int index) const { return panelCamera_[static_cast<size_t>(index)]; }
    // Starts and stops the continuous recordings the configuration asks for (again trying
    // those refused), keeps their segments within the quota, applies each camera's retention
    // age, starts the dewarped recording of a panel that shows a camera set to
    // record its dewarped view always, and shows on each panel whether its camera's stream is
    // recorded.
    void refreshArchive();

    // The preset logic, made during the start-up (main_dialog_presets.cpp).
    PresetController* presets() const { return presets_.get(); }
    // PopUp menu command: the panel shown in the pop-up window (main_dialog_panels.cpp).
    void onPopUp(int panel);

    // Plays a video file in panel `index` from its start, in view mode `mode` (-1: the
    // panel's), making it the active panel (main_dialog_playback.cpp). False when `path` is
    // no file (the panel says so). GUI thread.
    bool openVideoFile(int index, const QString& path, int mode = -1);
    // "Open Video File...": asks for a file and plays it in panel `index`.
    void chooseVideoFile(int index);
    // The mount a recording playing in panel `index` was made with becomes the panel's.
    void applyRecordedMount(int index);

    // Tells the user of something the start-up did on their behalf (a configuration file taken
    // over from an older version, or the failure to): a box without modality, shown once the
    // window is up so it neither blocks the window nor waits for it. `failed` picks the warning
    // icon. GUI thread.
    void showStartupNote(const QString& text, bool failed);

    // --- Direct handling of panels (main_dialog_panels.cpp) --------------------------------
    // "Reconnect now": a panel waiting to reconnect tries at once.
    void reconnectNow(int panel);
    // Shows the camera of combo rank `rank` on panel `index`; a running panel switches to it
    // (stop, then start the new camera). Rank 0 stops the panel and leaves it empty.
    void showCameraOn(int index, int rank);
    // Exchanges two panels' cameras and views (a panel dragged onto another).
    void swapPanels(int a, int b);
    // Panels the layout hides stop streaming unless they record, and start again when shown.
    void syncHiddenPanels();
    // Whether panel `index` was stopped because the layout hid it.
    bool stoppedWhileHidden(int index) const { return resumeWhenShown_[index]; }

    // --- Where the user left off (main_dialog_restore.cpp) -------------------------------
    // Whether the window restores its geometry and live panels at start (a setting kept in
    // the configuration file, on by default).
    bool restoreAtStart() const { return restoreAtStart_; }
    void setRestoreAtStart(bool on);
    // Puts the window where it was and starts the panels that were live at the last close.
    void restoreSession();
    // Writes the geometry and the live panels into the configuration file.
    void saveSession();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public:
    // The side list of cameras, its view and its show/hide button.
    CameraListModel* cameraListModel() const { return cameraListModel_; }
    QListView* cameraList() const { return cameraList_; }
    // Double click in the camera list: stops the panels showing camera `slot`, or shows it on
    // the active panel and starts it there.
    void toggleCameraFromList(int slot);

    // A key of the window's keyboard list; true when it acted. GUI thread.
    bool handleKey(QKeyEvent* event);
    // Help -> Keyboard: the list of keys, in a small modal dialog.
    void showKeyboardHelp();
    // The Keyboard page while it is open, else null.
    QDialog* keyboardHelp() const { return keyboardHelp_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    QWidget* buildControlColumn();
    QLayout* buildCameraRow();
    QWidget* buildTargetGroup();
    QWidget* buildModeGroup();
    QWidget* buildButtonPanel();
    QWidget* buildPresetGroup();
    QWidget* buildCaptureGroup();
    QWidget* buildCameraList();
    QLayout* buildBottomRow();
    void wireControls();
    void initDialog();
    // A panel's session events and failed snapshots (queued from the panels' workers).
    void handleSessionStarted(const SessionStarted& event);
    void handleSessionEnded(const SessionEnded& event);
    // After a panel's session failed on an rtsps:// certificate nobody vouches for: asks the
    // user once per certificate, and on yes keeps it with the camera and reconnects the panels
    // that show it. True when the panels were reconnected.
    bool offerCertificate(int index);
    void handleSnapshotFailed(const SnapshotFailed& event);
    void onCameraChosen();
    void onSpeedChanged(int value);
    void showContextMenu(int panel, QPoint globalPos);
    void setFrames();
    void setModeButtonSelected(int controlId, bool selected);
    template <class Fn>
    void forEachTarget(Fn fn);
    bool adjustChecked() const;
    bool dewarpChecked() const;
    void startPanelWith(int index, const Camera& entry);
    // The stream address, lens and fitted circle of an entry of config_.cameras.
    const CameraExtra& extraOf(const Camera& entry) const;
    void playShutter();
    // Wiring of the presets and dialogs, each in main_dialog_<topic>.cpp.
    void initPresets();
    void initPlaybackDialog();
    // Points the playback control dialog at a panel, once there is one.
    void pointPlaybackDialog(CStaticEx* panel);
    void initArchive();
    void stopArchive();
    // Rec Start / Rec Stop of the source recording of panel `index`'s camera, where its kind
    // is the camera stream.
    void startSourceRecording(int index);
    void stopSourceRecording(int index);
    friend class MainWindowPresetPanels;
    // Panels kept across settings, switching, the panel menu's own items.
    void applyCameraChanges(const CameraList& before, const CameraExtraList& extrasBefore);
    void resetPanelView(int index, int wholePicture);
    void addPanelMenuItems(QMenu* menu, int panel);
    bool onPanelMenuCommand(int command);
    void onCameraPicked();
    // Shift+Live on a panel the layout hides: it starts (or no longer starts) once shown.
    // False for a panel that is shown or runs.
    bool deferWhileHidden(int index);
    void connectPanelDrops(CStaticEx* panel);
    void loadSessionSettings();
    void addWindowMenuItems(QMenu* menu);
    bool filterKey(QObject* watched, QKeyEvent* event);
    void moveActivePanel(int direction);
    void toggleKeyFullScreen();
    QDialog* keyboardHelp_ = nullptr;
    CameraListModel* cameraListModel_ = nullptr;
    QListView* cameraList_ = nullptr;
    QToolButton* cameraListToggle_ = nullptr;
    std::array<bool, kPanelCount> resumeWhenShown_{};
    // What an idle panel says: a note (its camera was removed) until it shows a camera again.
    QString idleText(int index) const;
    std::array<QString, kPanelCount> panelNotes_;
    bool restoreAtStart_ = true;

    std::filesystem::path configFile_;
    std::unique_ptr<WindowServices> services_;
    Configuration config_;
    // Certificates the user was asked about this run ("slot:fingerprint"), so a refusal is
    // not asked again at every reconnect; and whether a question is open now.
    std::set<std::string> certificatesAsked_;
    bool askingCertificate_ = false;
    SessionTimings timings_;

    // Shared with the panels, which are destroyed after this window's members.
    std::shared_ptr<RecordedFileList> recordedFiles_ = std::make_shared<RecordedFileList>();
    std::array<CStaticEx*, kPanelCount> panels_{};
    std::array<int, kPanelCount> modeCode_{};
    // A file opened with a view mode of its own keeps it against the recording's mount.
    std::array<bool, kPanelCount> modeChosen_{};
    std::array<int, kPanelCount> insetShown_{};
    std::array<std::atomic<int>, kPanelCount> speed_{};
    std::atomic<int> activePanel_{0};
    std::atomic<int> heldButtons_{0};
    std::atomic<int> targetShared_{1};
    int selectedCamera_ = 0;
    int layout_ = kInitialLayout;
    int menuSlot_ = 0;
    int menuPanel_ = 0;
    bool initialized_ = false;
    bool shutDown_ = false;
    int view1Left_ = 0;
    int view1Height_ = 0;

    static constexpr int kInitialLayout = 3;

    // Controls.
    QWidget* column_ = nullptr;
    QLabel* dummy_ = nullptr;
    QComboBox* cameraCombo_ = nullptr;
    QComboBox* layoutCombo_ = nullptr;
    QPushButton* live_ = nullptr;
    QPushButton* playback_ = nullptr;
    QRadioButton* allView_ = nullptr;
    QRadioButton* onlyActiveView_ = nullptr;
    std::array<CButtonDelta*, 7> modeButtons_{};  // ids 1002..1008
    QCheckBox* dewarp_ = nullptr;
    CButtonDelta* up_ = nullptr;
    CButtonDelta* down_ = nullptr;
    CButtonDelta* left_ = nullptr;
    CButtonDelta* right_ = nullptr;
    QPushButton* center_ = nullptr;
    CButtonDelta* zoomIn_ = nullptr;
    CButtonDelta* zoomOut_ = nullptr;
    CCustomSlider* slider_ = nullptr;
    CButtonDelta* small_ = nullptr;
    QPushButton* adjust_ = nullptr;
    QPushButton* autoFit_ = nullptr;
    QGroupBox* presetGroup_ = nullptr;
    std::array<CStaticPreSet*, kPresetCount> presetCells_{};
    QPushButton* presetSet_ = nullptr;
    QPushButton* presetClear_ = nullptr;
    QPushButton* rotate_ = nullptr;
    QPushButton* recStart_ = nullptr;
    QPushButton* recStop_ = nullptr;
    QPushButton* jpeg_ = nullptr;
    QPushButton* setting_ = nullptr;
    QPushButton* version_ = nullptr;
    QSoundEffect* shutter_ = nullptr;
    int shutterPlays_ = 0;
    std::array<bool, 7> modeSelected_{};

    // The playback control dialog, once there is one (a child of the window).
    QPointer<CPlayerDlg> playbackDialog_;
    std::unique_ptr<SteeringWorker> worker_;
    std::unique_ptr<WindowArchive> archive_;
    QTimer* archiveTimer_ = nullptr;
    std::array<int, kPanelCount> panelCamera_{};
    std::chrono::steady_clock::time_point nextRetention_{};
    // The camera for which a panel's dewarped recording was started by itself (record always,
    // kind dewarped view), 0 for none: once per showing, so Rec Stop is heeded.
    std::array<int, kPanelCount> autoRecorded_{};
    // The controller refers to the panels' adapter, so it goes first.
    std::unique_ptr<PresetPanels> presetPanels_;
    std::unique_ptr<PresetController> presets_;
};

// The application object: parses the command line, runs the main window, ends with it.
class CMarloCamApp {
public:
    // Runs the program; returns the process exit code.
    static int run(int argc, char** argv);
};

}  // namespace halvue
