#include "halvue/ui/player_dialog.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "halvue/platform/post_message.h"
#include "halvue/ui/button_delta.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

struct PlayerButton {
    int id;
    const char* text;
    int normal, pressed, disabled;
    void (CPlayerDlg::*command)();
};

// Left to right as the window shows them.
constexpr PlayerButton kButtons[] = {
    {CPlayerDlg::kFastBackward, "<<", 164, 165, 166, &CPlayerDlg::onFastBackward},
    {CPlayerDlg::kStop, "STOP", 171, 172, 173, &CPlayerDlg::onStop},
    {CPlayerDlg::kPause, "PAUSE", 174, 175, 176, &CPlayerDlg::onPause},
    {CPlayerDlg::kPlay, "PLAY", 167, 168, 169, &CPlayerDlg::onPlay},
    {CPlayerDlg::kFastForward, ">>", 161, 162, 163, &CPlayerDlg::onFastForward},
};

bool IsRecorderType(int type) {
    return type == kCameraTypeNvrE || type == kCameraTypeNvrA;
}

}  // namespace

CPlayerDlg::CPlayerDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("160"));
    setWindowTitle(QStringLiteral("Playback Control"));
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

    auto* pickers = new QHBoxLayout;
    pickers->addWidget(new QLabel(QStringLiteral("Date")));
    pickers->addWidget(date_, 1);
    pickers->addSpacing(12);
    pickers->addWidget(new QLabel(QStringLiteral("Time")));
    pickers->addWidget(time_, 1);

    auto* buttons = new QHBoxLayout;
    for (const PlayerButton& button : kButtons) {
        auto* b = new CButtonDelta(button.id, QString::fromLatin1(button.text), this);
        b->setToolTip(QString::fromLatin1(button.text));
        b->loadPictures(PlayerButtonPicture(button.normal), PlayerButtonPicture(button.pressed),
                        PlayerButtonPicture(button.normal), PlayerButtonPicture(button.disabled));
        connect(b, &QPushButton::clicked, this, button.command);
        buttons->addWidget(b);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pickers);
    layout->addLayout(buttons);
    layout->addLayout(buildLocalControls());
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CPlayerDlg::~CPlayerDlg() = default;

void CPlayerDlg::SetTarget(CStaticEx* panel) {
    target_ = panel;
}

CStaticEx* CPlayerDlg::target() const {
    return target_.data();
}

platform::SystemTime CPlayerDlg::startTime() const {
    const QDate day = date_->date();
    const QTime clock = time_->time();
    platform::SystemTime t;
    t.year = static_cast<uint16_t>(day.year());
    t.month = static_cast<uint16_t>(day.month());
    t.day = static_cast<uint16_t>(day.day());
    t.dayOfWeek = static_cast<uint16_t>(day.dayOfWeek() % 7);
    t.hour = static_cast<uint16_t>(clock.hour());
    t.minute = static_cast<uint16_t>(clock.minute());
    t.second = static_cast<uint16_t>(clock.second());
    t.milliseconds = static_cast<uint16_t>(date_->dateTime().time().msec());
    return t;
}

CStaticEx* CPlayerDlg::recorderTarget() const {
    CStaticEx* panel = target_.data();
    if (panel == nullptr || !IsRecorderType(panel->core()->entry().type))
        return nullptr;
    return panel;
}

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
        showLocalSpeed();
        return;
    }
    CStaticEx* panel = recorderTarget();
    if (panel != nullptr && panel->core()->playbackRunning())
        platform::PostMessage(panel, msg, 0, 0);
}

void CPlayerDlg::onPlay() {
    if (owner_) {
        platform::MessageEvent prepare(platform::WM_PREPARE_PLAYBACK, 0, 0);
        QCoreApplication::sendEvent(owner_.data(), &prepare);
    }
    if (playLocal(target_.data()))
        return;
    // Only a recorder can play back; an IP camera or the placeholder entry is left alone.
    CStaticEx* panel = recorderTarget();
    if (panel == nullptr)
        return;
    PanelCore& core = *panel->core();
    if (core.connectPending())
        return;
    if (core.playbackRunning()) {
        platform::PostMessage(panel, platform::WM_PLAYBACK_PLAY, 0, 0);
        return;
    }
    panel->SetPlaybackTime(startTime());
    core.markConnectPending();
    platform::PostMessage(panel, platform::WM_PLAYBACK_START, 0, 0);
    if (refreshOwner)
        refreshOwner();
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

void CPlayerDlg::onStop() {
    if (target_ && target_->archiveActive()) {
        target_->StopArchive();
        return;
    }
    CStaticEx* panel = recorderTarget();
    if (panel == nullptr)
        return;
    PanelCore& core = *panel->core();
    if (core.playbackRunning())
        platform::PostMessage(panel, platform::WM_PLAYBACK_STOP, 0, 0);
    // A start that is still connecting ends at its next cancellation check.
    if (core.connectPending()) {
        core.requestStop();
    }
}

}  // namespace halvue
