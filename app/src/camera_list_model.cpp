/*
 * Supplies the rows of the window's camera list: one for each enabled camera, with its name, what
 * it is doing and the panels that show it. The list polls: a timer calls refresh(), which works
 * out the rows and states afresh, compares them with the remembered slots_ and shown_, and signals
 * the view only where they differ. data() does not read shown_ but asks the panels' sessions
 * again, so a repaint between two ticks is current. slots_ and shown_ must keep the same length
 * and order, since one row number indexes both.
 */
#include "halvue/app/camera_list_model.h"

#include <QMimeData>

#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

constexpr int kRefreshMs = 500;

}  // namespace

CameraListModel::CameraListModel(const CameraList& cameras,
                                 const std::array<CStaticEx*, kPanelCount>& panels,
                                 std::function<int(int)> panelCamera, QObject* parent)
    : QAbstractListModel(parent),
      cameras_(cameras),
      panels_(panels),
      panelCamera_(std::move(panelCamera)) {
    slots_ = enabledSlots();
    for (int slot : slots_) {
        QString reason;
        const CameraListState state = stateOf(slot, &reason);
        shown_.emplace_back(state, reason);
    }
    connect(&timer_, &QTimer::timeout, this, &CameraListModel::refresh);
    timer_.start(kRefreshMs);
}

std::vector<int> CameraListModel::enabledSlots() const {
    std::vector<int> enabled;
    // Slot 0 is left out, which frees 0 to mean "no camera" in slotAt(). The result is in
    // ascending order, so refresh() can detect a changed set by comparing two vectors.
    for (int s = 1; s < kCameraSlots; ++s) {
        const Camera& e = cameras_[static_cast<size_t>(s)];
        if (e.enabled != 0 && e.type != kCameraTypePlaceholder)
            enabled.push_back(s);
    }
    return enabled;
}

int CameraListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is one of the rows, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(slots_.size());
}

// Rows outside the list give 0. An invalid index has row -1, so a click on the empty space below
// the rows gives 0 as well.
int CameraListModel::slotAt(int row) const {
    return row >= 0 && row < static_cast<int>(slots_.size()) ? slots_[static_cast<size_t>(row)] : 0;
}

int CameraListModel::rowOf(int slot) const {
    for (size_t r = 0; r < slots_.size(); ++r)
        if (slots_[r] == slot)
            return static_cast<int>(r);
    return -1;
}

// A camera that is merely chosen in a panel does not count: the panel must be live, waiting to
// connect or in a state other than stopped. Panels not made yet are null and are skipped. The
// result holds indices from 0, in rising order.
std::vector<int> CameraListModel::panelsOf(int slot) const {
    std::vector<int> shown;
    for (int i = 0; i < kPanelCount; ++i) {
        const CStaticEx* p = panels_[static_cast<size_t>(i)];
        if (p == nullptr || panelCamera_(i) != slot)
            continue;
        const PanelCore& c = *p->core();
        if (c.session().liveActive() || c.session().connectPending() ||
            c.session().state() != PanelState::kStopped)
            shown.push_back(i);
    }
    return shown;
}

// Recording outranks live, live outranks reconnecting: the list says the best of the panels
// showing the camera, as the user cares most that it is recorded.
CameraListState CameraListModel::stateOf(int slot, QString* reason) const {
    CameraListState best = CameraListState::kOff;
    QString why;
    // With one panel reconnecting, the next live and a third recording, best goes from kOff
    // through kReconnecting and kLive to kRecording; no later panel lowers it. A running session
    // without a picture yet counts as reconnecting.
    for (int i : panelsOf(slot)) {
        const CStaticEx* p = panels_[static_cast<size_t>(i)];
        const PanelCore& c = *p->core();
        if (c.recordingOn() || p->sourceRecording()) {
            best = CameraListState::kRecording;
        } else if (c.session().liveRunning() && c.session().hasPicture()) {
            if (best != CameraListState::kRecording)
                best = CameraListState::kLive;
        } else if (best == CameraListState::kOff) {
            best = CameraListState::kReconnecting;
            const std::string status = c.session().statusText();
            why = status.empty() ? tr("connecting") : QString::fromStdString(status);
        }
    }
    // A reason found on the way is dropped when another panel does better; otherwise refresh()
    // would signal changes of a text that is not displayed.
    if (reason != nullptr)
        *reason = best == CameraListState::kReconnecting ? why : QString();
    return best;
}

QVariant CameraListModel::data(const QModelIndex& index, int role) const {
    const int slot = slotAt(index.row());
    if (!index.isValid() || slot == 0)
        return {};
    if (role == kSlotRole)
        return slot;
    QString reason;
    const CameraListState state = stateOf(slot, &reason);
    if (role == kStateRole)
        return static_cast<int>(state);
    if (role == kReasonRole)
        return reason;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QString name = QString::fromStdString(cameras_[static_cast<size_t>(slot)].name);
        QString what;
        switch (state) {
            case CameraListState::kOff:
                what = tr("off");
                break;
            case CameraListState::kLive:
                what = tr("live");
                break;
            case CameraListState::kRecording:
                what = tr("recording");
                break;
            case CameraListState::kReconnecting:
                what = tr("reconnecting: %1").arg(reason);
                break;
        }
        QStringList views;
        for (int i : panelsOf(slot)) views << QStringLiteral("VIEW%1").arg(i + 1);
        // Slot 1 named "Lobby", live in the first and third panels, reads "Lobby - live (VIEW1,
        // VIEW3)". The arg() call with several strings fills all places in one pass, so a "%2"
        // inside a camera's name is not replaced.
        const QString line =
            views.isEmpty() ? tr("%1 - %2").arg(name, what)
                            : tr("%1 - %2 (%3)").arg(name, what, views.join(QLatin1String(", ")));
        if (role == Qt::ToolTipRole)
            return tr("%1\nDouble click to start or stop it; drag it onto a panel to show it "
                      "there.")
                .arg(line);
        return line;
    }
    if (role == Qt::ForegroundRole) {
        switch (state) {
            case CameraListState::kRecording:
                return QColor(200, 0, 0);
            case CameraListState::kLive:
                return QColor(0, 120, 0);
            case CameraListState::kReconnecting:
                return QColor(170, 100, 0);
            case CameraListState::kOff:
                break;
        }
    }
    return {};
}

Qt::ItemFlags CameraListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList CameraListModel::mimeTypes() const {
    return {QLatin1String(CStaticEx::kCameraMimeType)};
}

QMimeData* CameraListModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || slotAt(indexes.first().row()) == 0)
        return nullptr;
    auto* mime = new QMimeData;
    // The payload is the slot as decimal text, so slot 3 travels as "3". Only the first index
    // counts, and the caller takes ownership of the returned object.
    mime->setData(QLatin1String(CStaticEx::kCameraMimeType),
                  QByteArray::number(slotAt(indexes.first().row())));
    return mime;
}

void CameraListModel::refresh() {
    const std::vector<int> enabled = enabledSlots();
    // A changed set of cameras shifts the rows, so the whole model is reset, with both vectors
    // replaced between the begin and end calls. Otherwise the rows stay and the loop below signals
    // single ones, which leaves the view's selection alone.
    if (enabled != slots_) {
        beginResetModel();
        slots_ = enabled;
        shown_.clear();
        for (int slot : slots_) {
            QString reason;
            const CameraListState state = stateOf(slot, &reason);
            shown_.emplace_back(state, reason);
        }
        endResetModel();
        return;
    }
    for (size_t r = 0; r < slots_.size(); ++r) {
        QString reason;
        const CameraListState state = stateOf(slots_[r], &reason);
        if (shown_[r].first == state && shown_[r].second == reason)
            continue;
        shown_[r] = {state, reason};
        const QModelIndex at = index(static_cast<int>(r));
        emit dataChanged(at, at);
    }
}

}  // namespace halvue
