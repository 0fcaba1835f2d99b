// CStaticEx drag and drop: a panel dragged onto another, a camera or a video file dragged onto
// a panel.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// The number a drag carries, or -1 when the data holds none of that kind in range.
int DraggedNumber(const QMimeData* mime, const char* type, int first, int last) {
    if (mime == nullptr || !mime->hasFormat(QLatin1String(type)))
        return -1;
    bool ok = false;
    const int n = QString::fromLatin1(mime->data(QLatin1String(type))).trimmed().toInt(&ok);
    return ok && n >= first && n <= last ? n : -1;
}

}  // namespace

bool CStaticEx::maybeStartPanelDrag(QMouseEvent* event) {
    if (!panelDragArmed_ || !event->buttons().testFlag(Qt::LeftButton))
        return false;
    const QPoint at = event->position().toPoint();
    if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance())
        return false;
    panelDragArmed_ = false;
    // The view is not steered while the panel itself is carried.
    core_->endDrag();
    auto* mime = new QMimeData;
    mime->setData(QLatin1String(kPanelMimeType), QByteArray::number(index()));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    if (!picture_.isNull() && showedPicture_)
        drag->setPixmap(QPixmap::fromImage(picture_.scaled(160, 120, Qt::KeepAspectRatio)));
    drag->exec(Qt::MoveAction);
    return true;
}

void CStaticEx::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    const int panel = DraggedNumber(mime, kPanelMimeType, 0, kPanelCount - 1);
    const bool camera = DraggedNumber(mime, kCameraMimeType, 1, kMaxCameras) > 0;
    if (camera || (panel >= 0 && panel != index()) || carriesVideoFile(mime))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CStaticEx::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void CStaticEx::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (const int slot = DraggedNumber(mime, kCameraMimeType, 1, kMaxCameras); slot > 0) {
        event->acceptProposedAction();
        emit cameraDropped(index(), slot);
        return;
    }
    const int panel = DraggedNumber(mime, kPanelMimeType, 0, kPanelCount - 1);
    if (panel >= 0 && panel != index()) {
        event->acceptProposedAction();
        emit panelDropped(index(), panel);
        return;
    }
    if (carriesVideoFile(mime)) {
        event->acceptProposedAction();
        playDroppedFile(mime);
        return;
    }
    event->ignore();
}

}  // namespace halvue
