// How pointer drags, wheel turns and button steps become steering steps (dwrp::steer turns
// them into view changes per mode). Pure functions; thread-safe.
#pragma once

#include "dwrp.hpp"

namespace halvue {

// A pointer move from (lastX, lastY) to (x, y): the movement as it is, right and down positive.
dwrp::Step PointerDragStep(int lastX, int lastY, int x, int y);

// Zoom steps of a wheel delta: a notch of 120 gives 3, truncated towards zero.
int WheelSteps(int delta);

// Button flags: 1 up, 2 down, 4 left, 8 right, 0x10 zoom in, 0x20 zoom out, 0x40 right. A held
// direction moves like a pointer dragged that way by `amount`. Where two flags of one kind are
// set, down beats up, 0x40 beats left beats right, zoom out beats zoom in.
dwrp::Step ButtonStep(int flags, int amount);

}  // namespace halvue
