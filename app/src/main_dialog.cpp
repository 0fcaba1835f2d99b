// CMarloCamDlg: the controls, start-up, shutdown, sizing and key filtering.
#include "halvue/app/main_dialog.h"

#include "halvue/app/camera_list_model.h"
#include "halvue/app/window_archive.h"

#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "halvue/app/button_pictures.h"
#include "halvue/app/layout_geometry.h"
#include "halvue/app/steering_worker.h"
#include "halvue/platform/post_message.h"
#include "halvue/platform/text.h"
#include "halvue/ui.h"
#include "halvue/ui/player_dialog.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// Rows of the camera list the window opens with room for.
constexpr int kCameraListRows = 6;

// Pixel sizes of the window's template: the panels' first place and the column's gap.
constexpr int kColumnMinimumWidth = 228;
constexpr int kColumnGap = 6;
constexpr int kTemplatePanelWidth = 610;
constexpr int kTemplatePanelHeight = 549;

// The object name is the control's id in decimal, so a control can be found by its number with
// findChild(). The button is handed back so that the call can wrap a new expression.
template <class Button>
Button* Named(Button* button, int id) {
    button->setObjectName(QString::number(id));
    return button;
}

// Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
// of them.
QPushButton* PushButton(int id, const QString& text, QWidget* parent) {
    auto* button = Named(new QPushButton(text, parent), id);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Builds in a fixed order: the controls and panels first, then initDialog(), which loads the
// configuration into them and starts the workers. Null `services` selects the real desktop ones.
// The application-wide event filter goes in last, so that eventFilter() sees no event before the
// members it uses exist.
CMarloCamDlg::CMarloCamDlg(std::filesystem::path configFile,
                           std::unique_ptr<WindowServices> services, QWidget* parent)
    : QDialog(parent),
      configFile_(std::move(configFile)),
      services_(services ? std::move(services) : std::make_unique<DesktopServices>()) {
    setWindowTitle(QStringLiteral("Halvue"));
    setWindowIcon(QIcon(ApplicationIconPicture(64)));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    for (auto& code : modeCode_) code = kInitialViewModeCode;
    buildControls();
    initDialog();
    cameraListModel_->refresh();  // the cameras are read now
    qApp->installEventFilter(this);
}

// The filter comes off first, so no key is handled while the window is being taken down.
// shutdown() does nothing here when closeEvent() has already run it.
CMarloCamDlg::~CMarloCamDlg() {
    qApp->removeEventFilter(this);
    shutdown();
}

void CMarloCamDlg::setSessionTimings(const SessionTimings& timings) {
    timings_ = timings;
    for (CStaticEx* p : panels_) p->setTimings(timings);
}

// Makes the column first, because its width decides where the panels begin. The geometry given to
// the panels here is provisional; initDialog() gives them their slots and applies the configured
// layout.
void CMarloCamDlg::buildControls() {
    column_ = buildControlColumn();
    column_->setParent(this);
    // The pictures fix the owner-drawn buttons' sizes: load them before the column is sized,
    // or the zoom buttons spill over their neighbours.
    // Pictures: normal, pressed, focus, disabled.
    const int pictureBase[7] = {133, 139, 136, 145, 151, 148, 142};  // by id 1002..1008
    // The focus picture is the normal one again. The first button, with base 133, takes 133 for
    // normal and focus, 134 for pressed and 135 for disabled.
    for (int k = 0; k < 7; ++k) {
        const int b = pictureBase[k];
        modeButtons_[k]->loadPictures(ButtonPicture(b), ButtonPicture(b + 1), ButtonPicture(b),
                                      ButtonPicture(b + 2));
    }
    zoomIn_->loadPictures(ButtonPicture(154), ButtonPicture(155), ButtonPicture(154),
                          ButtonPicture(156));
    zoomOut_->loadPictures(ButtonPicture(157), ButtonPicture(158), ButtonPicture(157),
                           ButtonPicture(159));
    // The template sizes are lower limits. A column that asks for 210 pixels still gets 228, which
    // puts the panels' left edge at 228 + 6 = 234; one that asks for 260 gets it and moves them to
    // 266.
    const int columnWidth = std::max(column_->sizeHint().width(), kColumnMinimumWidth);
    const int columnHeight = std::max(column_->sizeHint().height(), kTemplatePanelHeight);
    column_->setGeometry(0, 0, columnWidth, columnHeight);
    view1Left_ = columnWidth + kColumnGap;
    view1Height_ = columnHeight;

    dummy_ = new QLabel(QStringLiteral("DUMMY1"), this);
    dummy_->setObjectName(QString::number(ctl::kDummy));
    dummy_->hide();

    // The panels share recordedFiles_ with the window. Its index is built only later, in
    // initDialog(), in the same object, so the list must not be replaced by another one in
    // between.
    for (int i = 0; i < kPanelCount; ++i) {
        auto* p = new CStaticEx(i, this);
        p->setOwner(this);
        p->attachRecorder(recordedFiles_);
        p->setGeometry(view1Left_, 1, kTemplatePanelWidth,
                       i == 0 ? kTemplatePanelHeight : kTemplatePanelHeight - 21);
        connect(p, &CStaticEx::clicked, this,
                [this](int index) { activatePanel(index, ActivateForm::kClick); });
        connect(p, &CStaticEx::contextMenuRequested, this, &CMarloCamDlg::showContextMenu);
        connectPanelDrops(p);
        // A panel opens its own menu on the button release; the window's is not for it.
        p->setContextMenuPolicy(Qt::PreventContextMenu);
        panels_[i] = p;
    }
    // Opens with six text lines more than the column needs, which is the room the camera list
    // gets: a line height of 16 adds 96 pixels. The smallest size below leaves out both this extra
    // height and the panels' width.
    resize(view1Left_ + kTemplatePanelWidth,
           view1Height_ + kCameraListRows * fontMetrics().height());
    setMinimumSize(view1Left_, view1Height_);
}

// Makes the widgets without a parent; the layouts hand them to the column or to their group box,
// which then own them. The caller must give the returned column a parent. Nothing in here may rely
// on the panels or on the loaded configuration, as neither is there yet.
QWidget* CMarloCamDlg::buildControlColumn() {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("controlColumn"));
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(8, 6, 4, 6);
    v->setSpacing(5);

    auto* cameraRow = new QGridLayout;
    cameraRow->addWidget(new QLabel(tr("Camera No.:")), 0, 0, 1, 2);
    cameraCombo_ = new QComboBox;
    cameraCombo_->setObjectName(QString::number(ctl::kCameraCombo));
    // Sizes the box for ten characters instead of its longest entry, so a long camera name does
    // not widen the column and push the panels to the right.
    cameraCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cameraCombo_->setMinimumContentsLength(10);
    cameraRow->addWidget(cameraCombo_, 1, 0);
    live_ = PushButton(ctl::kLive, tr("Live"), nullptr);
    cameraRow->addWidget(live_, 1, 1);
    cameraRow->addWidget(new QLabel(tr("VIEW Layout:")), 2, 0, 1, 2);
    layoutCombo_ = new QComboBox;
    layoutCombo_->setObjectName(QString::number(ctl::kLayoutCombo));
    // An entry's position is the layout number: the activated signal passes it straight to
    // applyLayout(), and initDialog() selects the entry by layout_. A new layout therefore belongs
    // at the end, or stored numbers change their meaning.
    layoutCombo_->addItems({QStringLiteral(" 1VIEW"), QStringLiteral(" 4VIEW"),
                            QStringLiteral(" 9VIEW"), QStringLiteral(" 9VIEW2"),
                            QStringLiteral("16VIEW"), QStringLiteral("16VIEW2")});
    cameraRow->addWidget(layoutCombo_, 3, 0);
    playback_ = PushButton(ctl::kPlayback, tr("Playback"), nullptr);
    cameraRow->addWidget(playback_, 3, 1);
    cameraRow->setColumnStretch(0, 1);
    v->addLayout(cameraRow);

    auto* targetGroup = new QGroupBox(tr("Target"));
    auto* targetLayout = new QHBoxLayout(targetGroup);
    allView_ = Named(new QRadioButton(tr("All VIEW")), ctl::kAllView);
    onlyActiveView_ = Named(new QRadioButton(tr("Only Active VIEW")), ctl::kOnlyActiveView);
    targetLayout->addWidget(allView_);
    targetLayout->addWidget(onlyActiveView_);
    auto* targetButtons = new QButtonGroup(column);
    // The ids are the numbers target() returns and the configuration stores: 0 for all panels, 1
    // for the active one.
    targetButtons->addButton(allView_, 0);
    targetButtons->addButton(onlyActiveView_, 1);
    v->addWidget(targetGroup);

    auto* modeGroup = new QGroupBox(tr("View Mode"));
    auto* modeLayout = new QGridLayout(modeGroup);
    modeLayout->setSpacing(3);
    // The position k ties several things together: this text, the tip below, modeButtons_[k], the
    // control id kOrth + k and the picture base in buildControls(). Reordering one means
    // reordering all of them. The place in the grid is independent and is set separately below.
    static const char* const kModeTexts[7] = {"Orth",    "Ceil", "Desk", "Around",
                                              "Around4", "Pano", "Ring"};
    // What each mode button does, in the order of kModeTexts.
    static const char* const kModeTips[7] = {
        QT_TR_NOOP("Camera on a wall: show the picture upright as seen from the side"),
        QT_TR_NOOP("Camera on the ceiling, looking down"),
        QT_TR_NOOP("Camera on a desk or the floor, looking up"),
        QT_TR_NOOP("Dewarp into one natural view that you can turn and zoom"),
        QT_TR_NOOP("Dewarp into four views looking in four directions"),
        QT_TR_NOOP("Dewarp into a wide panorama"),
        QT_TR_NOOP("Show the whole round fisheye picture")};
    for (int k = 0; k < 7; ++k) {
        modeButtons_[k] = new CButtonDelta(ctl::kOrth + k, QString::fromLatin1(kModeTexts[k]));
        // QT_TR_NOOP only marks the tips for translation, since a static table is filled once; the
        // lookup in the current language happens here.
        modeButtons_[k]->setToolTip(tr(kModeTips[k]));
    }
    // Mounts on the first row, projections on the second.
    modeLayout->addWidget(modeButtons_[0], 0, 0);  // Orth
    modeLayout->addWidget(modeButtons_[2], 0, 1);  // Desk
    modeLayout->addWidget(modeButtons_[1], 0, 2);  // Ceil
    modeLayout->addWidget(modeButtons_[6], 1, 0);  // Ring
    modeLayout->addWidget(modeButtons_[3], 1, 1);  // Around
    modeLayout->addWidget(modeButtons_[5], 1, 2);  // Pano
    modeLayout->addWidget(modeButtons_[4], 1, 3);  // Around4
    dewarp_ = Named(new QCheckBox(tr("Dewarp")), ctl::kDewarp);
    modeLayout->addWidget(dewarp_, 2, 0, 1, 4);
    v->addWidget(modeGroup);

    auto* buttonGroup = new QGroupBox(tr("Button Panel"));
    auto* buttons = new QGridLayout(buttonGroup);
    buttons->setSpacing(3);
    up_ = new CButtonDelta(ctl::kUp, tr("Up"));
    left_ = new CButtonDelta(ctl::kLeft, tr("Left"));
    right_ = new CButtonDelta(ctl::kRight, tr("Right"));
    down_ = new CButtonDelta(ctl::kDown, tr("Down"));
    center_ = PushButton(ctl::kCenter, tr("Center"), nullptr);
    zoomOut_ = new CButtonDelta(ctl::kZoomOut, QStringLiteral("Z-"));
    zoomIn_ = new CButtonDelta(ctl::kZoomIn, QStringLiteral("Z+"));
    buttons->addWidget(up_, 0, 1);
    buttons->addWidget(left_, 1, 0);
    buttons->addWidget(center_, 1, 1);
    buttons->addWidget(right_, 1, 2);
    buttons->addWidget(down_, 2, 1);
    buttons->addWidget(zoomOut_, 0, 2, Qt::AlignRight);
    buttons->addWidget(zoomIn_, 2, 2, Qt::AlignRight);
    slider_ = new CCustomSlider(ctl::kSpeedSlider);
    buttons->addWidget(slider_, 3, 0, 1, 3);
    small_ = new CButtonDelta(ctl::kSmall, tr("Small"));
    adjust_ = PushButton(ctl::kAdjust, tr("Adjust"), nullptr);
    adjust_->setCheckable(true);
    buttons->addWidget(small_, 4, 0);
    buttons->addWidget(adjust_, 4, 2);
    autoFit_ = PushButton(ctl::kAutoFit, tr("Auto fit"), nullptr);
    buttons->addWidget(autoFit_, 4, 1);
    v->addWidget(buttonGroup);

    presetGroup_ = Named(new QGroupBox(tr("Preset")), ctl::kPresetGroup);
    auto* presets = new QVBoxLayout(presetGroup_);
    presets->setSpacing(3);
    // The cells in a row of their own, so that the buttons below do not widen some of them.
    auto* cells = new QHBoxLayout;
    cells->setSpacing(3);
    for (int k = 0; k < kPresetCount; ++k) {
        presetCells_[k] = new CStaticPreSet(ctl::kFirstPresetCell + k, QString::number(k + 1));
        presetCells_[k]->setMinimumHeight(20);
        presetCells_[k]->setMinimumWidth(1);
        // With the width hint ignored, a minimum of 1 and equal stretch, the cells share the row
        // evenly whatever their text, and they do not force the column wider.
        presetCells_[k]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        cells->addWidget(presetCells_[k], 1);
    }
    presets->addLayout(cells);
    presetSet_ = PushButton(ctl::kPresetSet, tr("Set"), nullptr);
    presetClear_ = PushButton(ctl::kPresetClear, tr("Clear"), nullptr);
    rotate_ = PushButton(ctl::kRotate, tr("Rotate"), nullptr);
    rotate_->setCheckable(true);
    auto* presetButtons = new QHBoxLayout;
    presetButtons->setSpacing(3);
    presetButtons->addWidget(presetSet_, 3);
    presetButtons->addWidget(presetClear_, 2);
    presetButtons->addWidget(rotate_, 3);
    presets->addLayout(presetButtons);
    v->addWidget(presetGroup_);

    auto* captureGroup = new QGroupBox(tr("Capture"));
    auto* capture = new QHBoxLayout(captureGroup);
    recStart_ = PushButton(ctl::kRecStart, tr("Rec Start"), nullptr);
    recStop_ = PushButton(ctl::kRecStop, tr("Rec Stop"), nullptr);
    jpeg_ = PushButton(ctl::kJpeg, tr("JPEG"), nullptr);
    capture->addWidget(recStart_);
    capture->addWidget(recStop_);
    capture->addWidget(jpeg_);
    v->addWidget(captureGroup);

    // The cameras and what each is doing, collapsible by the Cameras button at the bottom.
    cameraListModel_ = new CameraListModel(
        config_.cameras, panels_, [this](int i) { return panelCamera_[static_cast<size_t>(i)]; },
        this);
    // The model above was made while panels_ was still unfilled and config_ not loaded. That is
    // why the window's constructor refreshes it after initDialog(), and why the model looks up a
    // panel's camera through a function at each call.
    cameraList_ = new QListView;
    cameraList_->setObjectName(QStringLiteral("cameraList"));
    cameraList_->setModel(cameraListModel_);
    // It takes only the column's spare height, so the window's smallest size stays as it was;
    // the window opens tall enough to show a few cameras in it.
    cameraList_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    cameraList_->setDragEnabled(true);
    cameraList_->setDragDropMode(QAbstractItemView::DragOnly);
    cameraList_->setDefaultDropAction(Qt::CopyAction);
    cameraList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cameraList_->setContextMenuPolicy(Qt::CustomContextMenu);
    cameraList_->setToolTip(
        tr("The cameras and what each is doing. Double click one to start "
           "or stop it, or drag it onto a panel."));
    // The list and the stretch after it share the spare height about 3 to 1, so 96 pixels give
    // roughly 72 and 24. When the list is hidden the stretch takes everything and keeps the
    // buttons below at the bottom edge.
    v->addWidget(cameraList_, 3);
    v->addStretch(1);
    auto* bottom = new QHBoxLayout;
    setting_ = PushButton(ctl::kSetting, tr("Setting"), nullptr);
    version_ = PushButton(ctl::kVersion, tr("Version"), nullptr);
    cameraListToggle_ = new QToolButton;
    cameraListToggle_->setObjectName(QStringLiteral("cameraListToggle"));
    cameraListToggle_->setText(tr("Cameras"));
    cameraListToggle_->setToolTip(tr("Show or hide the list of cameras"));
    cameraListToggle_->setCheckable(true);
    cameraListToggle_->setChecked(true);
    bottom->addWidget(setting_);
    bottom->addWidget(version_);
    bottom->addWidget(cameraListToggle_);
    v->addLayout(bottom);
    // The toggle was checked before this connection and a new list is visible by default, so the
    // two agree from the start.
    connect(cameraListToggle_, &QToolButton::toggled, cameraList_, &QWidget::setVisible);
    connect(cameraList_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        toggleCameraFromList(cameraListModel_->slotAt(index.row()));
    });
    connect(cameraList_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        // Below the last row indexAt() gives an invalid index, whose row -1 becomes slot 0, and no
        // menu opens.
        const int slot = cameraListModel_->slotAt(cameraList_->indexAt(at).row());
        if (slot == 0)
            return;
        QMenu menu(this);
        // This only picks the label; both wordings lead to the same toggle. exec() returns null
        // when the menu is dismissed, which differs from act, so nothing happens then.
        const bool running = !cameraListModel_->panelsOf(slot).empty();
        QAction* act = menu.addAction(running ? tr("Stop") : tr("Start"));
        if (menu.exec(cameraList_->viewport()->mapToGlobal(at)) == act)
            toggleCameraFromList(slot);
    });

    // What each control does, in plain words: the labels are short.
    cameraCombo_->setToolTip(tr("The camera shown in the active panel"));
    live_->setToolTip(
        tr("Show the camera live in the active panel, or stop it "
           "(Shift: start every panel that has a camera)"));
    layoutCombo_->setToolTip(tr("How many panels the window shows and how they are arranged"));
    playback_->setToolTip(tr("Open the playback controls to replay recordings"));
    allView_->setToolTip(tr("The buttons below act on every panel"));
    onlyActiveView_->setToolTip(tr("The buttons below act on the active panel only"));
    dewarp_->setToolTip(tr("Turn the round fisheye picture into natural views"));
    up_->setToolTip(tr("Tilt the view up (hold to keep moving)"));
    down_->setToolTip(tr("Tilt the view down (hold to keep moving)"));
    left_->setToolTip(tr("Turn the view left (hold to keep moving)"));
    right_->setToolTip(tr("Turn the view right (hold to keep moving)"));
    center_->setToolTip(tr("Bring the view back to the centre"));
    zoomOut_->setToolTip(tr("Zoom out (hold to keep zooming)"));
    zoomIn_->setToolTip(tr("Zoom in (hold to keep zooming)"));
    slider_->setToolTip(tr("How fast the buttons turn and zoom the view"));
    small_->setToolTip(tr("Show or hide the small picture of the whole fisheye in the corner"));
    adjust_->setToolTip(tr("Line up the fisheye circle by hand (press again to finish)"));
    autoFit_->setToolTip(tr("Find the fisheye circle in the picture and fit the view to it"));
    for (int k = 0; k < kPresetCount; ++k)
        presetCells_[k]->setToolTip(tr("Preset %1: click to choose it").arg(k + 1));
    presetSet_->setToolTip(tr("Store the current views in the chosen preset"));
    presetClear_->setToolTip(tr("Empty the chosen preset"));
    rotate_->setToolTip(tr("Go through the stored presets one after another"));
    recStart_->setToolTip(tr("Start recording the view to a video file"));
    recStop_->setToolTip(tr("Stop recording"));
    jpeg_->setToolTip(tr("Save the view as a JPEG picture"));
    setting_->setToolTip(tr("Cameras, folders and file names"));
    version_->setToolTip(tr("About Halvue and its version"));

    // Wiring.
    // A mode button acts when it goes down; the hold buttons act while they are down, which
    // the steering worker reads from heldButtons_.
    for (CButtonDelta* b : modeButtons_) {
        connect(b, &QAbstractButton::pressed, this,
                [this, id = b->controlId()] { onModeButton(id); });
    }
    // Each button owns one bit of heldButtons_. Pressing Up and then Left sets both bits, and
    // releasing Up clears only its own, so Left goes on. The changes are atomic because the
    // steering worker reads the value on its own thread.
    const std::pair<CButtonDelta*, int> holds[] = {
        {up_, hold::kUp},       {down_, hold::kDown},     {left_, hold::kLeft},
        {right_, hold::kRight}, {zoomIn_, hold::kZoomIn}, {zoomOut_, hold::kZoomOut},
    };
    for (const auto& [button, bit] : holds) {
        connect(button, &QAbstractButton::pressed, this,
                [this, bit] { heldButtons_.fetch_or(bit); });
        connect(button, &QAbstractButton::released, this,
                [this, bit] { heldButtons_.fetch_and(~bit); });
    }
    // Asks for the state of the keyboard at this moment; the modifiers remembered from the last
    // input event could be out of date.
    connect(live_, &QPushButton::clicked, this, [this] {
        onLive(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    connect(playback_, &QPushButton::clicked, this, &CMarloCamDlg::onPlayback);
    connect(center_, &QPushButton::clicked, this, &CMarloCamDlg::onCenter);
    connect(small_, &QPushButton::clicked, this, &CMarloCamDlg::onSmall);
    connect(adjust_, &QPushButton::clicked, this, &CMarloCamDlg::onAdjust);
    connect(autoFit_, &QPushButton::clicked, this, &CMarloCamDlg::onAutoFit);
    connect(dewarp_, &QCheckBox::clicked, this, &CMarloCamDlg::onDewarp);
    connect(jpeg_, &QPushButton::clicked, this, &CMarloCamDlg::onJpeg);
    connect(recStart_, &QPushButton::clicked, this, &CMarloCamDlg::onRecStart);
    connect(recStop_, &QPushButton::clicked, this, &CMarloCamDlg::onRecStop);
    connect(setting_, &QPushButton::clicked, this, &CMarloCamDlg::onSetting);
    connect(version_, &QPushButton::clicked, this, &CMarloCamDlg::onVersion);
    // activated comes only from a choice by the user, also when the same entry is picked again.
    // Filling the box or setting its index in code does not run these handlers.
    connect(cameraCombo_, &QComboBox::activated, this, [this] { onCameraPicked(); });
    connect(layoutCombo_, &QComboBox::activated, this,
            [this](int index) { applyLayout(index, true); });
    // clicked is not sent by setChecked(), so initDialog() has to call applyTarget() itself after
    // it has set the stored choice.
    connect(allView_, &QRadioButton::clicked, this, [this] { applyTarget(false); });
    connect(onlyActiveView_, &QRadioButton::clicked, this, [this] { applyTarget(false); });
    // Unlike the signals above, valueChanged also follows setValue() in code. onSpeedChanged()
    // therefore runs while initDialog() measures the slider, before the configuration is loaded.
    connect(slider_, &QSlider::valueChanged, this, &CMarloCamDlg::onSpeedChanged);
    // The preset cells, Set, Clear and Rotate are wired by the preset commands.
    return column;
}

// Brings the window to life in steps that build on each other: renderers and slots for the panels,
// then the configuration, then the steering worker, and after that the layout, the presets, the
// playback dialog and the recordings. Moving a step ahead of the configuration's load would make
// it work with default values.
void CMarloCamDlg::initDialog() {
    activePanel_.store(0);
    selectedCamera_ = 0;
    for (CStaticEx* p : panels_) {
        p->core()->clearConnectPending();
        p->createRenderer();
    }
    const auto places = DefaultSlots();
    for (int i = 0; i < kPanelCount; ++i) panels_[i]->setSlot(places[i]);
    dewarp_->setChecked(true);

    // Measures where the thumb's centre lies at both ends of the range by moving it there, and
    // gives the slider these two positions. The column must have its final width by now. The last
    // call leaves the slider at 0, the middle.
    slider_->setRange(-3, 3);
    slider_->setValue(-3);
    const int minimumX = slider_->thumbCentreX();
    slider_->setValue(3);
    const int maximumX = slider_->thumbCentreX();
    slider_->setEndPoints(minimumX, maximumX);
    slider_->setValue(0);

    // From here on resizeEvent() may apply the layout; before this the panels had no renderers and
    // slots.
    initialized_ = true;

    config_.load(configFile_);
    loadSessionSettings();
    // Working copies: layout_ and the radio buttons change while the window runs, and shutdown()
    // writes them back into config_.
    layout_ = config_.app.layout;
    // The worker cannot ask the radio buttons from its thread, so it reads this shared value. It
    // is set before the worker starts.
    targetShared_.store(config_.app.target);
    (config_.app.target == 0 ? allView_ : onlyActiveView_)->setChecked(true);
    refillCameraCombo();
    applyTarget(true);

    // The worker gets pointers to the window's own members and to the panels' cores. It must be
    // stopped before they go away, which shutdown() does, at the latest from the destructor.
    SteeringInputs steering{{}, &speed_, &heldButtons_, &targetShared_, &activePanel_};
    for (int i = 0; i < kPanelCount; ++i) steering.panels[i] = panels_[i]->core();
    worker_ = std::make_unique<SteeringWorker>(std::move(steering));
    worker_->start();

    applyLayout(layout_, true);
    initPresets();
    initPlaybackDialog();
    refreshEnabling();
    // This does not send activated, so the layout applied above is not applied a second time.
    layoutCombo_->setCurrentIndex(layout_);
    // Needs the movie directory and the quota from config_.path, so it has to come after the load.
    services_->buildRecordedFileIndex(recordedFiles_, config_.path);
    InitStreamLibrary();
    initArchive();
}

void CMarloCamDlg::showStartupNote(const QString& text, bool failed) {
    // Queued, so the note comes after the window is shown and stacks above it.
    QTimer::singleShot(0, this, [this, text, failed] {
        // The text is captured by copy, as the caller's string may be gone when this runs. With
        // the window as the timer's context, the call is dropped if the window is destroyed first.
        services_->showStartupNote(this, windowTitle(), text, failed);
    });
}

// Called by closeEvent() and by the destructor; only the first call does the work. The flag is set
// before any step, so a call that arrives in the middle of the shutdown returns as well.
void CMarloCamDlg::shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    // Which panels are live is read before they are stopped.
    saveSession();
    // The worker may be inside a cycle holding a panel's render lock: wait for it to leave.
    if (worker_)
        worker_->stop();
    // Ask every panel to stop first, so that their waits overlap instead of adding up.
    for (CStaticEx* p : panels_) {
        p->core()->requestStop();
    }
    for (CStaticEx* p : panels_) p->Disconnect();
    // Comes in a loop of its own, so that every panel is disconnected before the first one is
    // detached.
    for (CStaticEx* p : panels_) p->detach();
    // Finish every recording file before the process ends.
    for (CStaticEx* p : panels_) p->StopRecording();
    stopArchive();
    if (playbackDialog_)
        playbackDialog_->close();
    config_.app.layout = layout_;
    // target() reads a radio button. That still works when the destructor calls this, because its
    // body runs before QWidget deletes the child controls.
    config_.app.target = target();
    config_.saveAppValues(configFile_);
}

// Everything is stopped and saved before the base class closes the window, so the destructor's
// call finds nothing left to do.
void CMarloCamDlg::closeEvent(QCloseEvent* event) {
    shutdown();
    QDialog::closeEvent(event);
}

// Asks a widget and so belongs to the GUI thread; the steering worker uses targetShared_ for the
// same value.
int CMarloCamDlg::target() const {
    return allView_->isChecked() ? 0 : 1;
}

bool CMarloCamDlg::adjustChecked() const {
    return adjust_->isChecked();
}

bool CMarloCamDlg::dewarpChecked() const {
    return dewarp_->isChecked();
}

// The column keeps its width and takes the full height, which the camera list then absorbs.
// column_ must exist before the first resize event; buildControls() makes it before it sizes the
// window.
void CMarloCamDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    column_->setGeometry(0, 0, column_->width(), height());
    // A minimized window has no useful size to arrange the panels in; they keep their places until
    // it is restored.
    if (initialized_ && !isMinimized())
        applyLayout(layout_, true);
}

// Enter and Escape never close the window or press a button in it.
bool CMarloCamDlg::eventFilter(QObject* watched, QEvent* event) {
    // filterKey() has the first say, and only on key presses. A press it takes goes neither to the
    // checks below nor to the widget.
    if (event->type() == QEvent::KeyPress && filterKey(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        const bool swallowed =
            key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter sees the events of the whole application, so it has to pick out this window's
        // widgets. isAncestorOf() is true only within one window, which leaves separate dialogs
        // their Enter and Escape. A key press is dropped by returning true; a shortcut override
        // returns false and goes on to the widget.
        if (swallowed && widget != nullptr && (widget == this || isAncestorOf(widget))) {
            // A combo box's open list is its own window and keeps its keys.
            return event->type() == QEvent::KeyPress;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog's own handler would close the window on Escape and press the default button on Enter.
// Accepting the event here prevents both should such a key get as far as the window itself.
void CMarloCamDlg::keyPressEvent(QKeyEvent* event) {
    const auto key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Takes the messages posted to the window. They arrive as events and so are handled on the GUI
// thread, where the handlers may touch the controls. AsMessage() gives null for ordinary Qt
// events, which go to the base class; a message of an unknown number is consumed without effect.
bool CMarloCamDlg::event(QEvent* event) {
    if (const auto* message = platform::AsMessage(event)) {
        const int w = static_cast<int>(message->wParam());
        const int l = static_cast<int>(message->lParam());
        switch (message->msg()) {
            case platform::WM_VIEW_SESSION_END:
                // wParam is a panel index here and for WM_VIEW_ACTIVATE; a number outside 0 to
                // kPanelCount - 1 is ignored, so the handler can index the panels with it.
                if (w >= 0 && w < kPanelCount)
                    handleSessionEnd(w, l);
                break;
            case platform::WM_VIEW_JPEG_RESULT:
                handleJpegResult(w, l);
                break;
            case platform::WM_PREPARE_PLAYBACK:
                preparePlayback();
                break;
            case platform::WM_VIEW_ACTIVATE:
                if (w >= 0 && w < kPanelCount)
                    activatePanel(w, ActivateForm::kMessage);
                break;
            default:
                break;
        }
        return true;
    }
    return QDialog::event(event);
}

}  // namespace halvue
