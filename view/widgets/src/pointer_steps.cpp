/*
 * Turns pointer moves, wheel turns and button flags into view steps, by arithmetic without state.
 */
#include "halvue/view/pointer_steps.h"

namespace halvue {

dwrp::Step PointerDragStep(int lastX, int lastY, int x, int y) {
    dwrp::Step step;
    step.dx = x - lastX;
    step.dy = y - lastY;
    return step;
}

// Integer division drops the remainder towards zero: 120 gives 3, -120 gives -3 and 35 gives 0.
int WheelSteps(int delta) {
    return delta / 36;
}

dwrp::Step ButtonStep(int flags, int amount) {
    dwrp::Step step;
    if (flags & 0x01)
        step.dy = -amount;
    if (flags & 0x02)
        step.dy = amount;
    if (flags & 0x08)
        step.dx = amount;
    if (flags & 0x04)
        step.dx = -amount;
    if (flags & 0x40)
        step.dx = amount;
    if (flags & 0x10)
        step.zoom = amount;
    if (flags & 0x20)
        step.zoom = -amount;
    return step;
}

}  // namespace halvue
