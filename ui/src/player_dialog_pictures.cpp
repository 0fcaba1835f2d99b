// Pictures of the playback buttons, drawn in code in the look of the main window's buttons:
// a light rounded face with dark symbols, blue with white symbols when pressed, grey when off.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "halvue/ui/button_face.h"
#include "halvue/ui/player_dialog.h"

namespace halvue {

namespace {

constexpr int kWidth = 52;
constexpr int kHeight = 28;

enum class Symbol { kFastForward, kFastBackward, kPlay, kStop, kPause };
using Look = ButtonLook;

// A triangle pointing right (or left) with its tip at x.
void Triangle(QPainter& p, qreal tipX, bool right, const QColor& ink) {
    const qreal cy = kHeight / 2.0;
    const qreal back = right ? tipX - 10 : tipX + 10;
    QPainterPath path;
    path.moveTo(tipX, cy);
    path.lineTo(back, cy - 7);
    path.lineTo(back, cy + 7);
    path.closeSubpath();
    p.fillPath(path, ink);
}

void DrawSymbol(QPainter& p, Symbol symbol, const QColor& ink) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cx = kWidth / 2.0;
    const qreal cy = kHeight / 2.0;
    switch (symbol) {
        case Symbol::kPlay:
            Triangle(p, cx + 6, true, ink);
            break;
        case Symbol::kFastForward:
            Triangle(p, cx + 1, true, ink);
            Triangle(p, cx + 10, true, ink);
            break;
        case Symbol::kFastBackward:
            Triangle(p, cx - 1, false, ink);
            Triangle(p, cx - 10, false, ink);
            break;
        case Symbol::kStop:
            p.fillRect(QRectF(cx - 6, cy - 6, 12, 12), ink);
            break;
        case Symbol::kPause:
            p.fillRect(QRectF(cx - 6, cy - 7, 4, 14), ink);
            p.fillRect(QRectF(cx + 2, cy - 7, 4, 14), ink);
            break;
    }
}

QPixmap Draw(Symbol symbol, Look look) {
    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    DrawButtonFace(p, look, QSize(kWidth, kHeight));
    const QColor ink = look == Look::kPressed    ? QColor(Qt::white)
                       : look == Look::kDisabled ? QColor(0xa8, 0xa8, 0xa8)
                                                 : QColor(0x30, 0x30, 0x30);
    DrawSymbol(p, symbol, ink);
    return pixmap;
}

}  // namespace

QPixmap PlayerButtonPicture(int resourceId) {
    // Three pictures per button from 161 on: ">>", "<<", PLAY, 170 unused, STOP, PAUSE.
    struct Range {
        int first;
        Symbol symbol;
    };
    static constexpr Range kRanges[] = {{161, Symbol::kFastForward},
                                        {164, Symbol::kFastBackward},
                                        {167, Symbol::kPlay},
                                        {171, Symbol::kStop},
                                        {174, Symbol::kPause}};
    for (const Range& r : kRanges) {
        const int k = resourceId - r.first;
        if (k >= 0 && k < 3)
            return Draw(r.symbol, static_cast<Look>(k));
    }
    return {};
}

}  // namespace halvue
