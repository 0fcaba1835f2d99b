/*
 * Push button that tells another object about left presses and releases through posted messages,
 * and draws itself from four pictures when it has them. The mouse handlers post first, let
 * QPushButton act, and then copy isDown() into the pushed_ atomic. The pressed and released
 * signals write the same flag, which covers changes made without the mouse, such as by the space
 * bar. Without pictures, painting and the size hint are those of QPushButton.
 */
#include "halvue/ui/button_delta.h"

#include <QMouseEvent>
#include <QPainter>

#include "halvue/platform/post_message.h"

namespace halvue {

CButtonDelta::CButtonDelta(int controlId, const QString& text, QWidget* parent)
    : QPushButton(text, parent), controlId_(controlId) {
    setObjectName(QString::number(controlId));
    setAutoDefault(false);
    connect(this, &QAbstractButton::pressed, this, [this] { pushed_.store(1); });
    connect(this, &QAbstractButton::released, this, [this] { pushed_.store(0); });
}

void CButtonDelta::loadPictures(const QPixmap& normal, const QPixmap& pressed, const QPixmap& focus,
                                const QPixmap& disabled) {
    normal_ = normal;
    pressed_ = pressed;
    focus_ = focus;
    disabled_ = disabled;
    // The button is fixed to the picture's size in device-independent pixels: a picture 200 pixels
    // wide with ratio 2 makes it 100 wide.
    if (!normal_.isNull())
        setFixedSize(normal_.deviceIndependentSize().toSize());
    update();
}

// Disabled wins over down and down over focus, so a focused button that is held shows its pressed
// picture.
QPixmap CButtonDelta::currentPicture() const {
    if (!isEnabled())
        return disabled_;
    if (isDown())
        return pressed_;
    if (hasFocus())
        return focus_;
    return normal_;
}

void CButtonDelta::post(int lParam) {
    // The parent stands in when no receiver is set.
    QObject* to = receiver_ ? receiver_.data() : parent();
    if (to != nullptr)
        platform::PostMessage(to, platform::WM_DELTA_BUTTON, controlId_, lParam);
}

// The message is queued before the default handling, so its receiver finds the button
// already down on press and already up on release.
void CButtonDelta::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        post(platform::WM_LBUTTONDOWN);
    QPushButton::mousePressEvent(event);
    pushed_.store(isDown() ? 1 : 0);
}

void CButtonDelta::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        post(platform::WM_LBUTTONUP);
    QPushButton::mouseReleaseEvent(event);
    pushed_.store(isDown() ? 1 : 0);
}

// A held button that the pointer leaves is no longer pushed, and is again when it returns.
void CButtonDelta::mouseMoveEvent(QMouseEvent* event) {
    QPushButton::mouseMoveEvent(event);
    pushed_.store(isDown() ? 1 : 0);
}

void CButtonDelta::paintEvent(QPaintEvent* event) {
    if (!hasPictures()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QPixmap picture = currentPicture();
    painter.drawPixmap(rect(), picture.isNull() ? normal_ : picture);
}

QSize CButtonDelta::sizeHint() const {
    if (hasPictures())
        return normal_.deviceIndependentSize().toSize();
    return QPushButton::sizeHint();
}

}  // namespace halvue
