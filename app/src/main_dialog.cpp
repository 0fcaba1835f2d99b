// CMarloCamDlg: the controls, start-up, shutdown, sizing and key filtering.
#include "halvue/app/main_dialog.h"

#include "halvue/app/camera_list_model.h"
#include "halvue/app/window_archive.h"

#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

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

}  // namespace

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

CMarloCamDlg::~CMarloCamDlg() {
    qApp->removeEventFilter(this);
    shutdown();
}

void CMarloCamDlg::setSessionTimings(const SessionTimings& timings) {
    timings_ = timings;
    for (CStaticEx* p : panels_) p->setTimings(timings);
}

void CMarloCamDlg::buildControls() {
    column_ = buildControlColumn();
    column_->setParent(this);
    // The pictures fix the owner-drawn buttons' sizes: load them before the column is sized,
    // or the zoom buttons spill over their neighbours.
    // Pictures: normal, pressed, focus, disabled.
    const int pictureBase[7] = {133, 139, 136, 145, 151, 148, 142};  // by id 1002..1008
    for (int k = 0; k < 7; ++k) {
        const int b = pictureBase[k];
        modeButtons_[k]->loadPictures(ButtonPicture(b), ButtonPicture(b + 1), ButtonPicture(b),
                                      ButtonPicture(b + 2));
    }
    zoomIn_->loadPictures(ButtonPicture(154), ButtonPicture(155), ButtonPicture(154),
                          ButtonPicture(156));
    zoomOut_->loadPictures(ButtonPicture(157), ButtonPicture(158), ButtonPicture(157),
                           ButtonPicture(159));
    const int columnWidth = std::max(column_->sizeHint().width(), kColumnMinimumWidth);
    const int columnHeight = std::max(column_->sizeHint().height(), kTemplatePanelHeight);
    column_->setGeometry(0, 0, columnWidth, columnHeight);
    view1Left_ = columnWidth + kColumnGap;
    view1Height_ = columnHeight;

    dummy_ = new QLabel(QStringLiteral("DUMMY1"), this);
    dummy_->setObjectName(QString::number(ctl::kDummy));
    dummy_->hide();

    for (int i = 0; i < kPanelCount; ++i) {
        auto* p = new CStaticEx(i, this);
        p->setOwner(this);
        p->attachRecorder(recordedFiles_);
        p->setGeometry(view1Left_, 1, kTemplatePanelWidth,
                       i == 0 ? kTemplatePanelHeight : kTemplatePanelHeight - 21);
        connect(p, &CStaticEx::clicked, this,
                [this](int index) { activatePanel(index, ActivateForm::kClick); });
        connect(p, &CStaticEx::contextMenuRequested, this, &CMarloCamDlg::showContextMenu);
        connect(p, &CStaticEx::panelSessionStarted, this, &CMarloCamDlg::handleSessionStarted);
        connect(p, &CStaticEx::panelSessionEnded, this, &CMarloCamDlg::handleSessionEnded);
        connect(p, &CStaticEx::panelSnapshotFailed, this, &CMarloCamDlg::handleSnapshotFailed);
        connectPanelDrops(p);
        // A panel opens its own menu on the button release; the window's is not for it.
        p->setContextMenuPolicy(Qt::PreventContextMenu);
        panels_[i] = p;
    }
    resize(view1Left_ + kTemplatePanelWidth,
           view1Height_ + kCameraListRows * fontMetrics().height());
    setMinimumSize(view1Left_, view1Height_);
}

void CMarloCamDlg::initDialog() {
    activePanel_.store(0);
    selectedCamera_ = 0;
    for (CStaticEx* p : panels_) {
        p->core()->session().clearConnectPending();
        p->createRenderer();
    }
    const auto places = DefaultSlots();
    for (int i = 0; i < kPanelCount; ++i) panels_[i]->setSlot(places[i]);
    dewarp_->setChecked(true);

    slider_->setRange(-3, 3);
    slider_->setValue(-3);
    const int minimumX = slider_->thumbCentreX();
    slider_->setValue(3);
    const int maximumX = slider_->thumbCentreX();
    slider_->setEndPoints(minimumX, maximumX);
    slider_->setValue(0);

    initialized_ = true;

    config_.load(configFile_);
    loadSessionSettings();
    layout_ = config_.app.layout;
    targetShared_.store(config_.app.target);
    (config_.app.target == 0 ? allView_ : onlyActiveView_)->setChecked(true);
    refillCameraCombo();
    applyTarget(true);

    SteeringInputs steering{{}, &speed_, &heldButtons_, &targetShared_, &activePanel_};
    for (int i = 0; i < kPanelCount; ++i) steering.panels[i] = panels_[i]->core();
    worker_ = std::make_unique<SteeringWorker>(std::move(steering));
    worker_->start();

    applyLayout(layout_, true);
    initPresets();
    initPlaybackDialog();
    refreshEnabling();
    layoutCombo_->setCurrentIndex(layout_);
    services_->buildRecordedFileIndex(recordedFiles_, config_.path);
    InitStreamLibrary();
    initArchive();
}

void CMarloCamDlg::showStartupNote(const QString& text, bool failed) {
    // Queued, so the note comes after the window is shown and stacks above it.
    QTimer::singleShot(0, this, [this, text, failed] {
        services_->showStartupNote(this, windowTitle(), text, failed);
    });
}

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
    for (CStaticEx* p : panels_) p->detach();
    // Finish every recording file before the process ends.
    for (CStaticEx* p : panels_) p->StopRecording();
    stopArchive();
    if (playbackDialog_)
        playbackDialog_->close();
    config_.app.layout = layout_;
    config_.app.target = target();
    config_.saveAppValues(configFile_);
}

void CMarloCamDlg::closeEvent(QCloseEvent* event) {
    shutdown();
    QDialog::closeEvent(event);
}

int CMarloCamDlg::target() const {
    return allView_->isChecked() ? 0 : 1;
}

bool CMarloCamDlg::adjustChecked() const {
    return adjust_->isChecked();
}

bool CMarloCamDlg::dewarpChecked() const {
    return dewarp_->isChecked();
}

void CMarloCamDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    column_->setGeometry(0, 0, column_->width(), height());
    if (initialized_ && !isMinimized())
        applyLayout(layout_, true);
}

// Enter and Escape never close the window or press a button in it.
bool CMarloCamDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && filterKey(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        const bool swallowed =
            key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (swallowed && widget != nullptr && (widget == this || isAncestorOf(widget))) {
            // A combo box's open list is its own window and keeps its keys.
            return event->type() == QEvent::KeyPress;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CMarloCamDlg::keyPressEvent(QKeyEvent* event) {
    const auto key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CMarloCamDlg::event(QEvent* event) {
    if (const auto* message = platform::AsMessage(event)) {
        const int w = static_cast<int>(message->wParam());
        switch (message->msg()) {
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
