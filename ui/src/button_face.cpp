/*
 * Paints a button's background as a rounded rectangle with a vertical gradient and a one-pixel
 * border, both coloured by the look, and leaves the painter with that pen and brush.
 */
#include "halvue/ui/button_face.h"

#include <QLinearGradient>

namespace halvue {

void DrawButtonFace(QPainter& p, ButtonLook look, QSize size) {
    QLinearGradient fill(0, 0, 0, size.height());
    QColor border;
    switch (look) {
        case ButtonLook::kNormal:
            fill.setColorAt(0, QColor(0xf6, 0xf6, 0xf6));
            fill.setColorAt(1, QColor(0xd6, 0xd6, 0xd6));
            border = QColor(0x78, 0x78, 0x78);
            break;
        case ButtonLook::kPressed:
            fill.setColorAt(0, QColor(0x1d, 0x4f, 0x9c));
            fill.setColorAt(1, QColor(0x33, 0x74, 0xd4));
            border = QColor(0x12, 0x36, 0x6e);
            break;
        case ButtonLook::kDisabled:
            fill.setColorAt(0, QColor(0xee, 0xee, 0xee));
            fill.setColorAt(1, QColor(0xe4, 0xe4, 0xe4));
            border = QColor(0xbb, 0xbb, 0xbb);
            break;
    }
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel inset centres the pen on whole pixels: at width 80 the outline runs from 0.5
    // to 79.5.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3, 3);
}

}  // namespace halvue
