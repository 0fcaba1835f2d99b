/*
 * Paints the button pictures and the application icon with QPainter at run time. ButtonPicture
 * splits a resource id into a symbol and a look, lets DrawButtonFace paint the background and then
 * has DrawSymbol draw the symbol over it. ApplicationIconPicture works on its own and scales with
 * the size asked for. No state is kept here: each call paints a new pixmap.
 */
#include "halvue/app/button_pictures.h"
#include "halvue/ui/button_face.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace halvue {

namespace {

// The symbols use absolute coordinates within this 40 x 30 field, so another size needs the
// symbols redrawn as well.
constexpr int kWidth = 40;
constexpr int kHeight = 30;

// The order must match that of the resource ids, because ButtonPicture casts a number to this
// type.
enum class Symbol { kOrth, kDesk, kCeil, kRing, kAround, kPano, kAround4, kZoomIn, kZoomOut };
using Look = ButtonLook;

// A camera dome: a half disc on its mount with a lens dot, opening towards `facing` degrees.
void DrawDome(QPainter& p, QPointF centre, qreal radius, int startAngle, const QColor& ink) {
    // The pen stays off after the call, so the lens dot that the caller draws next has no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock.
    // `startAngle` is where the arc begins, so the dome bulges 90 degrees further on: -90 gives
    // the right half, 0 the upper and 180 the lower.
    p.drawPie(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
              startAngle * 16, 180 * 16);
}

void DrawSymbol(QPainter& p, Symbol symbol, const QColor& ink, const QColor& paper) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen line(ink, 2);
    switch (symbol) {
        case Symbol::kOrth:
            p.fillRect(QRectF(8, 5, 3, 20), ink);
            DrawDome(p, {11, 15}, 8, -90, ink);
            p.setBrush(paper);
            p.drawEllipse(QPointF(15, 15), 2, 2);
            break;
        case Symbol::kDesk:
            p.fillRect(QRectF(8, 23, 24, 3), ink);
            DrawDome(p, {20, 23}, 9, 0, ink);
            p.setBrush(paper);
            p.drawEllipse(QPointF(20, 18), 2, 2);
            break;
        case Symbol::kCeil:
            p.fillRect(QRectF(8, 4, 24, 3), ink);
            DrawDome(p, {20, 7}, 9, 180, ink);
            p.setBrush(paper);
            p.drawEllipse(QPointF(20, 12), 2, 2);
            break;
        case Symbol::kRing:
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(20, 15), 10, 10);
            p.drawEllipse(QPointF(20, 15), 5, 5);
            p.setPen(QPen(ink, 1));
            p.drawLine(QPointF(10, 15), QPointF(30, 15));
            p.drawLine(QPointF(20, 5), QPointF(20, 25));
            break;
        case Symbol::kAround: {
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(9, 7, 22, 16));
            QPainterPath hill;
            hill.moveTo(11, 21);
            hill.lineTo(17, 13);
            hill.lineTo(21, 18);
            hill.lineTo(24, 15);
            hill.lineTo(29, 21);
            hill.closeSubpath();
            // Filled without an outline, the hill keeps a gap of one pixel to the inner edge of
            // the frame, whose pen is two pixels wide.
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPath(hill);
            break;
        }
        case Symbol::kPano:
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(6, 7, 28, 6));
            p.drawRect(QRectF(6, 17, 28, 6));
            break;
        case Symbol::kAround4:
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(9, 5, 10, 9));
            p.drawRect(QRectF(21, 5, 10, 9));
            p.drawRect(QRectF(9, 16, 10, 9));
            p.drawRect(QRectF(21, 16, 10, 9));
            break;
        case Symbol::kZoomIn:
        case Symbol::kZoomOut:
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(17, 13), 7, 7);
            p.setPen(QPen(ink, 3.5, Qt::SolidLine, Qt::RoundCap));
            // The handle starts on the lens rim: 7 pixels from (17, 13) along the diagonal is
            // about (22, 18).
            p.drawLine(QPointF(22, 18), QPointF(29, 25));
            p.setPen(QPen(ink, 2));
            p.drawLine(QPointF(13.5, 13), QPointF(20.5, 13));
            // Both zoom symbols share the lens and the horizontal bar; the upright stroke turns
            // minus into plus.
            if (symbol == Symbol::kZoomIn)
                p.drawLine(QPointF(17, 9.5), QPointF(17, 16.5));
            break;
    }
}

}  // namespace

QPixmap ButtonPicture(int resourceId) {
    if (resourceId < kFirstPictureId || resourceId > kLastPictureId)
        return {};
    // Three consecutive ids share a symbol, and the remainder picks the look, which relies on
    // ButtonLook counting normal, pressed, disabled from 0. Id 146 is offset 13: symbol 4
    // (kAround), look 1 (pressed).
    const auto symbol = static_cast<Symbol>((resourceId - kFirstPictureId) / 3);
    const auto look = static_cast<Look>((resourceId - kFirstPictureId) % 3);
    QPixmap picture(kWidth, kHeight);
    // A new QPixmap has undefined contents, so it is cleared before anything is painted.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    DrawButtonFace(p, look, QSize(kWidth, kHeight));
    QColor ink(0x20, 0x20, 0x20);
    // Only the three dome symbols use `paper`, for the lens dot.
    QColor paper(0xe8, 0xe8, 0xe8);
    if (look == Look::kPressed) {
        ink = Qt::white;
        paper = QColor(0x27, 0x60, 0xb8);
    } else if (look == Look::kDisabled) {
        ink = QColor(0xa8, 0xa8, 0xa8);
        paper = QColor(0xea, 0xea, 0xea);
    }
    DrawSymbol(p, symbol, ink, paper);
    return picture;
}

QPixmap ApplicationIconPicture(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // All measures are fractions of `size`. The dark disc is 0.92 wide; the glass is inset by 0.08
    // on each side to 0.76, which matches the gradient's radius of 0.38.
    const QRectF outer(size * 0.04, size * 0.04, size * 0.92, size * 0.92);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x22, 0x22, 0x28));
    p.drawEllipse(outer);
    QRadialGradient glass(outer.center(), size * 0.38);
    glass.setColorAt(0, QColor(0x8f, 0xd3, 0xff));
    glass.setColorAt(0.7, QColor(0x2a, 0x7f, 0xc9));
    glass.setColorAt(1, QColor(0x10, 0x35, 0x66));
    p.setBrush(glass);
    p.drawEllipse(outer.adjusted(size * 0.08, size * 0.08, -size * 0.08, -size * 0.08));
    // The line width is size / 32 but at least one pixel: 8 at size 256, and 1 instead of 0.5 at
    // size 16.
    p.setPen(QPen(QColor(255, 255, 255, 170), qMax(1.0, size / 32.0)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(outer.center(), size * 0.2, size * 0.2);
    // The cross runs from 0.14 to 0.86 of the size and so ends just inside the glass, which spans
    // 0.12 to 0.88.
    p.drawLine(QPointF(outer.center().x(), outer.top() + size * 0.1),
               QPointF(outer.center().x(), outer.bottom() - size * 0.1));
    p.drawLine(QPointF(outer.left() + size * 0.1, outer.center().y()),
               QPointF(outer.right() - size * 0.1, outer.center().y()));
    return picture;
}

}  // namespace halvue
