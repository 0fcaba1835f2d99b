// How pointer drags, wheel turns and button steps become renderer movements. Pure functions;
// thread-safe.
#pragma once

namespace halvue {

// One movement for the renderer: horizontal and vertical pixels, zoom steps, and whether the
// image position moves (dwrpMovePosition) instead of the view turning (dwrpDrag).
struct ViewStep {
    int dx = 0;
    int dy = 0;
    int zoom = 0;
    bool movesPosition = false;
};

// Modes whose picture is turned upside down against the pointer (1, 2, 4, 11).
bool ModeInvertsVertical(int mode);
// Modes that move the image position instead of turning the view (5, 11).
bool ModeMovesPosition(int mode);

// A pointer move from (lastX, lastY) to (x, y) in `mode`: right is positive, up is positive
// except in the inverting modes.
ViewStep PointerDragStep(int mode, int lastX, int lastY, int x, int y);

// Zoom steps of a wheel delta: a notch of 120 gives 3, truncated towards zero.
int WheelSteps(int delta);

// Button flags: 1 up, 2 down, 4 left, 8 right, 0x10 zoom in, 0x20 zoom out, 0x40 right. Where
// two flags of one kind are set, down beats up, 0x40 beats left beats right, zoom out beats
// zoom in.
ViewStep ButtonStep(int mode, int flags, int amount);

}  // namespace halvue
