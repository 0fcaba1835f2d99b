// The face every drawn button picture shares, so the main window's and the dialogs' buttons
// look alike. GUI thread.
#pragma once

#include <QPainter>
#include <QSize>

namespace halvue {

enum class ButtonLook { kNormal, kPressed, kDisabled };

// A light rounded face, blue when pressed, grey when off, filling `size`.
void DrawButtonFace(QPainter& p, ButtonLook look, QSize size);

}  // namespace halvue
