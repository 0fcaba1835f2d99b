// CStaticEx steering: pointer drags, the wheel and the main window's button steps.
#include <QMouseEvent>
#include <QWheelEvent>

#include "halvue/view/pointer_steps.h"
#include "halvue/view/static_ex.h"

namespace halvue {

// Turns button steps, pointer drags and the wheel into steering of the panel's renderer. A left
// press stores the start point before it emits clicked; while the core's drag is active, each move
// steers from the stored point to the new one, and the left release ends the drag.
void CStaticEx::StepView(int flags, int amount) {
    withRenderer([&](dwrpContext* context) { dwrp::steer(context, ButtonStep(flags, amount)); });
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
    // Only while backing off does the notice offer a click; the press then goes on as an ordinary
    // one.
    if (core_->session().state() == PanelState::kBackingOff && reconnectNoticeRect().contains(at))
        ReconnectNow();
    pressAt_ = at;
    // Ctrl only arms the panel drag; it starts once the pointer has moved the platform's drag
    // distance from pressAt_.
    panelDragArmed_ = event->modifiers().testFlag(Qt::ControlModifier);
    // The owner's click handling activates the panel and may arm the drag.
    emit clicked(index());
}

void CStaticEx::mouseMoveEvent(QMouseEvent* event) {
    if (maybeStartPanelDrag(event))
        return;
    if (!core_->dragActive() || !running())
        return;
    const QPoint at = event->position().toPoint();
    // Copied before the members move on, so the step has both ends: from (100, 80) to (110, 85),
    // say.
    const int lastX = lastX_;
    const int lastY = lastY_;
    lastX_ = at.x();
    lastY_ = at.y();
    withRenderer([&](dwrpContext* context) {
        dwrp::steer(context, PointerDragStep(lastX, lastY, at.x(), at.y()));
    });
}

void CStaticEx::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        panelDragArmed_ = false;
        core_->endDrag();
        return;
    }
    // Moving off the panel before letting go cancels the menu.
    if (event->button() == Qt::RightButton && rect().contains(event->position().toPoint())) {
        emit contextMenuRequested(index(), event->globalPosition().toPoint());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CStaticEx::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press, so clicked is not emitted again.
    if (event->button() != Qt::LeftButton)
        return;
    OpenFullScreenPopup();
    emit doubleClicked(index());
}

void CStaticEx::wheelEvent(QWheelEvent* event) {
    // Accepted even when nothing is steered, so the wheel never reaches the parent widget.
    event->accept();
    if (!running())
        return;
    const int steps = WheelSteps(event->angleDelta().y());
    if (steps == 0)
        return;
    withRenderer([&](dwrpContext* context) {
        dwrp::Step step;
        step.zoom = steps;
        dwrp::steer(context, step);
    });
}

}  // namespace halvue
