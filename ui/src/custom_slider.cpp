/*
 * Adds scale marks under a horizontal slider: a tall one at each end and a smaller one for each
 * whole value between, with a small square at zero. The end marks stand where setEndPoints puts
 * them, while the inner ones follow the style's groove and handle. Both size hints reserve room
 * for the marks below the slider.
 */
#include "halvue/ui/custom_slider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cstdlib>

namespace halvue {

namespace {
// Room under the thumb for the tallest mark and a gap.
constexpr int kMarkBand = 8;
}  // namespace

CCustomSlider::CCustomSlider(int controlId, QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setObjectName(QString::number(controlId));
    setTickPosition(QSlider::NoTicks);
}

void CCustomSlider::setEndPoints(int minimumX, int maximumX) {
    minimumX_ = minimumX;
    maximumX_ = maximumX;
    update();
}

QRect CCustomSlider::thumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

int CCustomSlider::thumbCentreX() const {
    return thumbRect().center().x();
}

// The thumb's centre can travel the groove's width less one handle width, starting half a handle
// in. With a groove at x 0 that is 100 wide, a handle of 10 and a range of -5 to 5, the span is 90
// and value 0 lands at 0 + 5 + 45 = 50.
int CCustomSlider::tickX(int value) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    return groove.x() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, option.upsideDown);
}

QVector<QRect> CCustomSlider::marks() const {
    QVector<QRect> result;
    const int top = thumbRect().bottom() + 2;  // the row under the thumb plus one
    result.append(QRect(minimumX_, top, 1, 5));
    // Both end values are skipped, as they have their own marks: a range of -3 to 3 gives five
    // inner marks and seven in all.
    for (int value = minimum() + 1; value < maximum(); ++value) {
        const int x = tickX(value);
        if (value == 0) {
            result.append(QRect(x - 1, top, 3, 3));
        } else {
            // Marks grow towards the ends: one step from the middle 3 high, further out 4.
            result.append(QRect(x, top, 1, std::abs(value) == 1 ? 3 : 4));
        }
    }
    result.append(QRect(maximumX_, top, 1, 5));
    return result;
}

void CCustomSlider::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    QPainter painter(this);
    for (const QRect& mark : marks()) painter.fillRect(mark, Qt::black);
}

QSize CCustomSlider::sizeHint() const {
    const QSize base = QSlider::sizeHint();
    return {base.width(), base.height() + kMarkBand};
}

QSize CCustomSlider::minimumSizeHint() const {
    const QSize base = QSlider::minimumSizeHint();
    return {base.width(), base.height() + kMarkBand};
}

}  // namespace halvue
