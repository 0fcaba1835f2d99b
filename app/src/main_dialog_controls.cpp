// The window's control column: the camera and layout choice, the target, the view modes, the
// steering buttons, the presets, capture, the camera list and the bottom row.
#include <utility>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "halvue/app/camera_list_model.h"
#include "halvue/app/main_dialog.h"
#include "halvue/app/steering_worker.h"
#include "halvue/ui.h"

namespace halvue {

namespace {

// Builds the control column out of Qt widgets and connects them to the window's handlers.
// buildControlColumn runs the part builders from top to bottom; each creates its widgets, keeps
// those needed later in members and hands back a group, a list or a layout. wireControls comes
// last, because it connects through those members. The steering buttons leave their state as bits
// in heldButtons_, while the other controls wired there call a handler directly. The two helpers
// give a widget its control id in decimal as its object name, so that it can be looked up by that
// id.
template <class Button>
Button* Named(Button* button, int id) {
    button->setObjectName(QString::number(id));
    return button;
}

// Auto-default is turned off because Enter in a QDialog can click an auto-default button even
// while another widget has the focus.
QPushButton* PushButton(int id, const QString& text, QWidget* parent) {
    auto* button = Named(new QPushButton(text, parent), id);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Widgets made without a parent get one when their layout is added to the column, which then owns
// them. The column itself is returned without a parent, so the caller has to place it.
QWidget* CMarloCamDlg::buildControlColumn() {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("controlColumn"));
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(8, 6, 4, 6);
    v->setSpacing(5);
    v->addLayout(buildCameraRow());
    v->addWidget(buildTargetGroup());
    v->addWidget(buildModeGroup());
    v->addWidget(buildButtonPanel());
    v->addWidget(buildPresetGroup());
    v->addWidget(buildCaptureGroup());
    // The list and the stretch below share the spare height 3 to 1, so 200 spare pixels give the
    // list about 150. With the list hidden the stretch takes it all and keeps the bottom row at
    // the bottom.
    v->addWidget(buildCameraList(), 3);
    v->addStretch(1);
    v->addLayout(buildBottomRow());
    // Needs the builders above to have run, since it connects through the members they set.
    wireControls();
    return column;
}

// Each part of the column, with what its controls do in plain words: the labels are short.

QLayout* CMarloCamDlg::buildCameraRow() {
    auto* cameraRow = new QGridLayout;
    cameraRow->addWidget(new QLabel(tr("Camera No.:")), 0, 0, 1, 2);
    cameraCombo_ = new QComboBox;
    cameraCombo_->setObjectName(QString::number(ctl::kCameraCombo));
    // The width follows the minimum length set below and not the longest entry, so a long camera
    // name cannot widen the column.
    cameraCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cameraCombo_->setMinimumContentsLength(10);
    cameraRow->addWidget(cameraCombo_, 1, 0);
    live_ = PushButton(ctl::kLive, tr("Live"), nullptr);
    cameraRow->addWidget(live_, 1, 1);
    cameraRow->addWidget(new QLabel(tr("VIEW Layout:")), 2, 0, 1, 2);
    layoutCombo_ = new QComboBox;
    layoutCombo_->setObjectName(QString::number(ctl::kLayoutCombo));
    // The position of an entry is the layout number: wireControls passes the picked index straight
    // to applyLayout, which takes 0 as 1VIEW. The entries must therefore stay in the order of the
    // layout constants.
    layoutCombo_->addItems({QStringLiteral(" 1VIEW"), QStringLiteral(" 4VIEW"),
                            QStringLiteral(" 9VIEW"), QStringLiteral(" 9VIEW2"),
                            QStringLiteral("16VIEW"), QStringLiteral("16VIEW2")});
    cameraRow->addWidget(layoutCombo_, 3, 0);
    playback_ = PushButton(ctl::kPlayback, tr("Playback"), nullptr);
    cameraRow->addWidget(playback_, 3, 1);
    cameraRow->setColumnStretch(0, 1);

    cameraCombo_->setToolTip(tr("The camera shown in the active panel"));
    live_->setToolTip(
        tr("Show the camera live in the active panel, or stop it "
           "(Shift: start every panel that has a camera)"));
    layoutCombo_->setToolTip(tr("How many panels the window shows and how they are arranged"));
    playback_->setToolTip(tr("Open the playback controls to replay recordings"));
    return cameraRow;
}

QWidget* CMarloCamDlg::buildTargetGroup() {
    auto* targetGroup = new QGroupBox(tr("Target"));
    auto* targetLayout = new QHBoxLayout(targetGroup);
    allView_ = Named(new QRadioButton(tr("All VIEW")), ctl::kAllView);
    onlyActiveView_ = Named(new QRadioButton(tr("Only Active VIEW")), ctl::kOnlyActiveView);
    targetLayout->addWidget(allView_);
    targetLayout->addWidget(onlyActiveView_);
    // The button group makes the two choices exclude each other and belongs to the group box,
    // which deletes it. Neither button is checked here.
    auto* targetButtons = new QButtonGroup(targetGroup);
    targetButtons->addButton(allView_, 0);
    targetButtons->addButton(onlyActiveView_, 1);

    allView_->setToolTip(tr("The buttons below act on every panel"));
    onlyActiveView_->setToolTip(tr("The buttons below act on the active panel only"));
    return targetGroup;
}

QWidget* CMarloCamDlg::buildModeGroup() {
    auto* modeGroup = new QGroupBox(tr("View Mode"));
    auto* modeLayout = new QGridLayout(modeGroup);
    modeLayout->setSpacing(3);
    // Entry k belongs to the button with id ctl::kOrth + k, as does entry k of kModeTips. The ids
    // must follow each other without gaps, and a text moved here must be moved there too.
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
        // QT_TR_NOOP only marks a text for the translation tools; the lookup happens here at run
        // time. The button texts go through fromLatin1 and stay untranslated.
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

    dewarp_->setToolTip(tr("Turn the round fisheye picture into natural views"));
    return modeGroup;
}

// The arrows form a cross around Center, and the zoom buttons take the free corners of the right
// column. The six buttons that act while held are CButtonDelta ones, because wireControls pairs
// each with a steering bit.
QWidget* CMarloCamDlg::buildButtonPanel() {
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
    // Checkable, so it stays down after the first click and comes up at the second.
    adjust_->setCheckable(true);
    buttons->addWidget(small_, 4, 0);
    buttons->addWidget(adjust_, 4, 2);
    autoFit_ = PushButton(ctl::kAutoFit, tr("Auto fit"), nullptr);
    buttons->addWidget(autoFit_, 4, 1);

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
    return buttonGroup;
}

QWidget* CMarloCamDlg::buildPresetGroup() {
    presetGroup_ = Named(new QGroupBox(tr("Preset")), ctl::kPresetGroup);
    auto* presets = new QVBoxLayout(presetGroup_);
    presets->setSpacing(3);
    // The cells in a row of their own, so that the buttons below do not widen some of them.
    auto* cells = new QHBoxLayout;
    cells->setSpacing(3);
    for (int k = 0; k < kPresetCount; ++k) {
        // The index counts from 0 and the label from 1: k = 0 gives the id ctl::kFirstPresetCell
        // and the text "1". The number keys use the same shift.
        presetCells_[k] = new CStaticPreSet(ctl::kFirstPresetCell + k, QString::number(k + 1));
        presetCells_[k]->setMinimumHeight(20);
        // With the size hint ignored, a minimum of one pixel and equal stretch, the cells divide
        // the row evenly whatever their labels, and they do not force a wide column.
        presetCells_[k]->setMinimumWidth(1);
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
    // Shares of 3, 2 and 3: 160 pixels between the gaps become about 60, 40 and 60, as long as the
    // texts fit.
    presetButtons->addWidget(presetSet_, 3);
    presetButtons->addWidget(presetClear_, 2);
    presetButtons->addWidget(rotate_, 3);
    presets->addLayout(presetButtons);

    for (int k = 0; k < kPresetCount; ++k)
        presetCells_[k]->setToolTip(tr("Preset %1: click to choose it").arg(k + 1));
    presetSet_->setToolTip(tr("Store the current views in the chosen preset"));
    presetClear_->setToolTip(tr("Empty the chosen preset"));
    rotate_->setToolTip(tr("Go through the stored presets one after another"));
    return presetGroup_;
}

QWidget* CMarloCamDlg::buildCaptureGroup() {
    auto* captureGroup = new QGroupBox(tr("Capture"));
    auto* capture = new QHBoxLayout(captureGroup);
    recStart_ = PushButton(ctl::kRecStart, tr("Rec Start"), nullptr);
    recStop_ = PushButton(ctl::kRecStop, tr("Rec Stop"), nullptr);
    jpeg_ = PushButton(ctl::kJpeg, tr("JPEG"), nullptr);
    capture->addWidget(recStart_);
    capture->addWidget(recStop_);
    capture->addWidget(jpeg_);

    recStart_->setToolTip(tr("Start recording the view to a video file"));
    recStop_->setToolTip(tr("Stop recording"));
    jpeg_->setToolTip(tr("Save the view as a JPEG picture"));
    return captureGroup;
}

QWidget* CMarloCamDlg::buildCameraList() {
    // The cameras and what each is doing, collapsible by the Cameras button at the bottom.
    cameraListModel_ = new CameraListModel(
        config_.cameras, panels_, [this](int i) { return panelCamera_[static_cast<size_t>(i)]; },
        this);
    cameraList_ = new QListView;
    cameraList_->setObjectName(QStringLiteral("cameraList"));
    cameraList_->setModel(cameraListModel_);
    // It takes only the column's spare height, so the window's smallest size stays as it was;
    // the window opens tall enough to show a few cameras in it.
    cameraList_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // Rows can be dragged out but nothing can be dropped in. The copy action matters, since after
    // a move Qt would try to remove the dragged row from the list.
    cameraList_->setDragEnabled(true);
    cameraList_->setDragDropMode(QAbstractItemView::DragOnly);
    cameraList_->setDefaultDropAction(Qt::CopyAction);
    cameraList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Makes the list emit customContextMenuRequested, handled below. Otherwise the right click
    // could travel up to the window, whose contextMenuEvent opens the window menu.
    cameraList_->setContextMenuPolicy(Qt::CustomContextMenu);
    cameraList_->setToolTip(
        tr("The cameras and what each is doing. Double click one to start "
           "or stop it, or drag it onto a panel."));
    connect(cameraList_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        toggleCameraFromList(cameraListModel_->slotAt(index.row()));
    });
    connect(cameraList_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        // A click on empty space gives an invalid index, whose row is -1. Slot 0 stands for no
        // camera to start or stop, so no menu opens for it.
        const int slot = cameraListModel_->slotAt(cameraList_->indexAt(at).row());
        if (slot == 0)
            return;
        QMenu menu(this);
        // One panel showing the camera is enough to offer Stop. Only the text differs, as both
        // choices call the same toggle.
        const bool running = !cameraListModel_->panelsOf(slot).empty();
        QAction* act = menu.addAction(running ? tr("Stop") : tr("Start"));
        // The position is in viewport coordinates, hence the mapping through the viewport. A menu
        // closed without a choice returns null, which is not equal to act.
        if (menu.exec(cameraList_->viewport()->mapToGlobal(at)) == act)
            toggleCameraFromList(slot);
    });

    return cameraList_;
}

QLayout* CMarloCamDlg::buildBottomRow() {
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
    // Connects to cameraList_, so buildCameraList must have run before. The button was checked
    // before this connect, so its starting state sends nothing to the list.
    connect(cameraListToggle_, &QToolButton::toggled, cameraList_, &QWidget::setVisible);
    setting_->setToolTip(tr("Cameras, folders and file names"));
    version_->setToolTip(tr("About Halvue and its version"));
    return bottom;
}

void CMarloCamDlg::wireControls() {
    // A mode button acts when it goes down; the hold buttons act while they are down, which
    // the steering worker reads from heldButtons_.
    for (CButtonDelta* b : modeButtons_) {
        connect(b, &QAbstractButton::pressed, this,
                [this, id = b->controlId()] { onModeButton(id); });
    }
    // Pairs each hold button with its bit so that one loop wires them alike. A new hold button
    // needs an entry here and a bit of its own.
    const std::pair<CButtonDelta*, int> holds[] = {
        {up_, hold::kUp},       {down_, hold::kDown},     {left_, hold::kLeft},
        {right_, hold::kRight}, {zoomIn_, hold::kZoomIn}, {zoomOut_, hold::kZoomOut},
    };
    for (const auto& [button, bit] : holds) {
        // The updates are atomic because the steering worker reads the same value. With Up and
        // Left both down two bits are set, and releasing Up clears its own bit and leaves Left
        // moving.
        connect(button, &QAbstractButton::pressed, this,
                [this, bit] { heldButtons_.fetch_or(bit); });
        connect(button, &QAbstractButton::released, this,
                [this, bit] { heldButtons_.fetch_and(~bit); });
    }
    connect(live_, &QPushButton::clicked, this, [this] {
        // The clicked signal carries no modifiers, so the keyboard is asked for its state when the
        // click arrives.
        onLive(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    connect(playback_, &QPushButton::clicked, this, &CMarloCamDlg::onPlayback);
    connect(center_, &QPushButton::clicked, this, &CMarloCamDlg::onCenter);
    connect(small_, &QPushButton::clicked, this, &CMarloCamDlg::onSmall);
    connect(adjust_, &QPushButton::clicked, this, &CMarloCamDlg::onAdjust);
    connect(autoFit_, &QPushButton::clicked, this, &CMarloCamDlg::onAutoFit);
    // setChecked does not emit clicked, so code can set the tick without running the handler.
    connect(dewarp_, &QCheckBox::clicked, this, &CMarloCamDlg::onDewarp);
    connect(jpeg_, &QPushButton::clicked, this, &CMarloCamDlg::onJpeg);
    connect(recStart_, &QPushButton::clicked, this, &CMarloCamDlg::onRecStart);
    connect(recStop_, &QPushButton::clicked, this, &CMarloCamDlg::onRecStop);
    connect(setting_, &QPushButton::clicked, this, &CMarloCamDlg::onSetting);
    connect(version_, &QPushButton::clicked, this, &CMarloCamDlg::onVersion);
    // activated is emitted when the user picks an entry, even the same one again, but not by
    // setCurrentIndex. activatePanel and refillCameraCombo can thus change the combo box without
    // running onCameraPicked, and call onCameraChosen themselves.
    connect(cameraCombo_, &QComboBox::activated, this, [this] { onCameraPicked(); });
    connect(layoutCombo_, &QComboBox::activated, this,
            [this](int index) { applyLayout(index, true); });
    connect(allView_, &QRadioButton::clicked, this, [this] { applyTarget(false); });
    connect(onlyActiveView_, &QRadioButton::clicked, this, [this] { applyTarget(false); });
    // Unlike clicked and activated, valueChanged also reports a new value set by code, so a
    // setValue that changes the slider runs onSpeedChanged too.
    connect(slider_, &QSlider::valueChanged, this, &CMarloCamDlg::onSpeedChanged);
    // The preset cells, Set, Clear and Rotate are wired by the preset commands.
}

}  // namespace halvue
