#include "halvue/view/pointer_steps.h"

namespace halvue {

bool ModeInvertsVertical(int mode) {
    return mode == 1 || mode == 2 || mode == 4 || mode == 11;
}

bool ModeMovesPosition(int mode) {
    return mode == 5 || mode == 11;
}

ViewStep PointerDragStep(int mode, int lastX, int lastY, int x, int y) {
    ViewStep step;
    step.dx = x - lastX;
    step.dy = ModeInvertsVertical(mode) ? y - lastY : lastY - y;
    step.movesPosition = ModeMovesPosition(mode);
    return step;
}

int WheelSteps(int delta) {
    return delta / 36;
}

ViewStep ButtonStep(int mode, int flags, int amount) {
    ViewStep step;
    if (flags & 0x01)
        step.dy = amount;
    if (flags & 0x02)
        step.dy = -amount;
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
    if (ModeInvertsVertical(mode))
        step.dy = -step.dy;
    step.movesPosition = ModeMovesPosition(mode);
    return step;
}

}  // namespace halvue
