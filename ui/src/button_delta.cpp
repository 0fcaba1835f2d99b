/*
 * Paints a push button from one of four state pictures; while hasPictures() is false, the plain
 * QPushButton look and size apply.
 */
#include "halvue/ui/button_delta.h"

#include <QPainter>

namespace halvue {

CButtonDelta::CButtonDelta(int controlId, const QString& text, QWidget* parent)
    : QPushButton(text, parent), controlId_(controlId) {
    setObjectName(QString::number(controlId));
    setAutoDefault(false);
}

void CButtonDelta::loadPictures(const QPixmap& normal, const QPixmap& pressed, const QPixmap& focus,
                                const QPixmap& disabled) {
    normal_ = normal;
    pressed_ = pressed;
    focus_ = focus;
    disabled_ = disabled;
    // The size is in logical pixels: a 64-pixel-wide picture with device pixel ratio 2 makes the
    // button 32 wide.
    if (!normal_.isNull())
        setFixedSize(normal_.deviceIndependentSize().toSize());
    update();
}

// Disabled outranks pressed, and pressed outranks focus, so a focused button held down shows the
// pressed picture.
QPixmap CButtonDelta::currentPicture() const {
    if (!isEnabled())
        return disabled_;
    if (isDown())
        return pressed_;
    if (hasFocus())
        return focus_;
    return normal_;
}

void CButtonDelta::paintEvent(QPaintEvent* event) {
    if (!hasPictures()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QPixmap picture = currentPicture();
    // A missing state picture falls back to the normal one.
    painter.drawPixmap(rect(), picture.isNull() ? normal_ : picture);
}

QSize CButtonDelta::sizeHint() const {
    if (hasPictures())
        return normal_.deviceIndependentSize().toSize();
    return QPushButton::sizeHint();
}

}  // namespace halvue
