/*
 * Draws a label as a clickable cell with its own background, text and optional frame, and emits
 * clicked with its control id on a left release. A disabled cell leaves the painting to QLabel.
 */
#include "halvue/ui/static_preset.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace halvue {

CStaticPreSet::CStaticPreSet(int controlId, const QString& text, QWidget* parent)
    : QLabel(text, parent), controlId_(controlId) {
    setObjectName(QString::number(controlId));
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::Box);
    textColour = palette().color(QPalette::ButtonText);
    backgroundColour = palette().color(QPalette::Button);
}

void CStaticPreSet::paintEvent(QPaintEvent* event) {
    // A disabled cell shows only its greyed number.
    if (!isEnabled()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, backgroundColour);
    painter.setPen(textColour);
    painter.setFont(font());
    painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, text());
    // The frame is painted last, as four strips inside the cell, so it covers text near the edge.
    // With a width of 2 in a cell 20 high, the bottom strip starts at y = 18.
    if (frameShown && frameWidth > 0) {
        const int w = frameWidth;
        painter.fillRect(QRect(0, 0, w, area.height()), frameColour);
        painter.fillRect(QRect(0, area.height() - w, area.width(), w), frameColour);
        painter.fillRect(QRect(area.width() - w, 0, w, area.height()), frameColour);
        painter.fillRect(QRect(0, 0, area.width(), w), frameColour);
    }
}

void CStaticPreSet::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Releasing outside the cell after a press emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        isEnabled()) {
        emit clicked(controlId_);
    }
}

}  // namespace halvue
