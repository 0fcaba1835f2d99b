// CStaticEx steering: pointer drags, the wheel and the main window's button steps.
#include <QMouseEvent>
#include <QWheelEvent>

#include <mutex>

#include "halvue/view/pointer_steps.h"
#include "halvue/view/static_ex.h"

namespace halvue {

namespace {

// One movement from a saved copy of the view, as every steering input makes it. Called with
// the render lock held.
template <class MakeStep>
void StepFromSavedView(dwrpContext* context, MakeStep makeStep) {
    float* saved = nullptr;
    if (dwrpSaveView(context, &saved) == 0 || saved == nullptr)
        return;
    int mode = 0;
    dwrpGetMode(context, &mode);
    const ViewStep step = makeStep(mode);
    if (step.dx != 0 || step.dy != 0) {
        if (step.movesPosition) {
            dwrpMovePosition(context, saved, step.dx, step.dy);
        } else {
            dwrpDrag(context, saved, step.dx, step.dy, 0);
        }
    }
    if (step.zoom != 0)
        dwrpZoom(context, static_cast<float>(step.zoom));
    dwrpCopyView(context, saved);
    dwrpFreeView(&saved);
}

}  // namespace

void CStaticEx::StepView(int flags, int amount) {
    withRenderer([&](dwrpContext* context) {
        StepFromSavedView(context, [&](int mode) { return ButtonStep(mode, flags, amount); });
    });
}

void CStaticEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (popupActive_)
        return;
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    lastX_ = at.x();
    lastY_ = at.y();
    // The owner's click handling activates the panel and may arm the drag.
    emit clicked(index());
}

void CStaticEx::mouseMoveEvent(QMouseEvent* event) {
    if (core_->dragActive.load() == 0 || !running())
        return;
    const QPoint at = event->position().toPoint();
    const int lastX = lastX_;
    const int lastY = lastY_;
    lastX_ = at.x();
    lastY_ = at.y();
    withRenderer([&](dwrpContext* context) {
        StepFromSavedView(
            context, [&](int mode) { return PointerDragStep(mode, lastX, lastY, at.x(), at.y()); });
    });
}

void CStaticEx::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        core_->dragActive.store(0);
        return;
    }
    if (event->button() == Qt::RightButton && rect().contains(event->position().toPoint())) {
        emit contextMenuRequested(index(), event->globalPosition().toPoint());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CStaticEx::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    OpenFullScreenPopup();
    emit doubleClicked(index());
}

void CStaticEx::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!running())
        return;
    const int steps = WheelSteps(event->angleDelta().y());
    if (steps == 0)
        return;
    withRenderer([&](dwrpContext* context) {
        StepFromSavedView(context, [&](int) {
            ViewStep step;
            step.zoom = steps;
            return step;
        });
    });
}

}  // namespace halvue
