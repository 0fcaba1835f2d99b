/*
 * Draws a zoomable strip of time with recorded and played spans, a selection and a play head, and
 * turns pointer input into seek, scrub, selection and export signals. Times are microseconds since
 * the epoch; viewStart_ and viewSpan_ define the visible part, and timeAt and xOf convert between
 * it and pixels. The owner feeds data through the setters, most of which just store it and ask for
 * a repaint. A press picks a drag mode, moves act on that mode, and the release ends it, so the
 * three mouse handlers depend on each other's state.
 */
#include "halvue/ui/time_line.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace halvue {

namespace {

constexpr int64_t kSecondUs = 1'000'000;
constexpr int64_t kMinuteUs = 60 * kSecondUs;
constexpr int64_t kHourUs = 60 * kMinuteUs;
constexpr int64_t kDayUs = 24 * kHourUs;
// A press that moves less than this is a click.
constexpr int kClickSlop = 3;
constexpr int kMargin = 4;

// Tick steps, finest first; the finest whose labels do not overlap is used.
constexpr int64_t kSteps[] = {
    kSecondUs,     5 * kSecondUs,  10 * kSecondUs, 30 * kSecondUs, kMinuteUs,
    5 * kMinuteUs, 10 * kMinuteUs, 15 * kMinuteUs, 30 * kMinuteUs, kHourUs,
    3 * kHourUs,   6 * kHourUs,    12 * kHourUs,   kDayUs,
};

QDateTime LocalOf(int64_t us) {
    return QDateTime::fromMSecsSinceEpoch(us / 1000);
}

// Offset of local time from UTC at `us`, in microseconds.
int64_t LocalOffsetUs(int64_t us) {
    // Widened before multiplying: an offset of 9 hours is 32,400 s, or 32,400,000,000 us, too much
    // for 32 bits.
    return int64_t{LocalOf(us).offsetFromUtc()} * kSecondUs;
}

// Rounds down for negative values too, where C++ division cuts toward zero. For -7 and step 5 the
// quotient is -1, the correction makes it -2, and the result is -10 instead of -5.
int64_t FloorTo(int64_t value, int64_t step) {
    int64_t q = value / step;
    if (value % step != 0 && value < 0)
        --q;
    return q * step;
}

// The step decides how much the label has to tell: ticks a day or more apart need only the date,
// ticks under a minute need the seconds.
QString LabelFor(int64_t us, int64_t step) {
    const QDateTime t = LocalOf(us);
    if (step >= kDayUs)
        return t.toString(QStringLiteral("MM-dd"));
    if (step >= kMinuteUs)
        return t.toString(QStringLiteral("HH:mm"));
    return t.toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

CTimeLine::CTimeLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeLine"));
    // Without tracking, move events arrive only while a button is held, which is all the drag
    // handling needs.
    setMouseTracking(false);
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // The view opens with the present moment in its middle.
    viewStart_ = now - viewSpan_ / 2;
    scrubTimer_.setSingleShot(true);
    connect(&scrubTimer_, &QTimer::timeout, this, [this] { sendScrub(); });
}

CTimeLine::~CTimeLine() = default;

QColor CTimeLine::recordedColour() {
    return QColor(38, 166, 91);
}
QColor CTimeLine::playedColour() {
    return QColor(66, 133, 244);
}
QColor CTimeLine::selectionColour() {
    return QColor(255, 193, 7, 110);
}
QColor CTimeLine::playHeadColour() {
    return QColor(220, 38, 38);
}

QSize CTimeLine::sizeHint() const {
    const int line = fontMetrics().height();
    return {480, 3 * line + 30};
}

QSize CTimeLine::minimumSizeHint() const {
    const int line = fontMetrics().height();
    return {160, 3 * line + 30};
}

QRect CTimeLine::bar() const {
    const int line = fontMetrics().height();
    // Top: the play head's time; then the bar; below it the tick labels.
    const int top = line + 6;
    // With a 16 px line and the hinted height of 3 * 16 + 30 = 78, top is 22 and the bar gets 78 -
    // 22 - 16 - 10 = 30 px. A squeezed widget still gets a 12 px bar.
    const int height = std::max(12, this->height() - top - line - 10);
    return {0, top, width(), height};
}

void CTimeLine::setRanges(std::vector<TimeRange> ranges) {
    ranges_ = std::move(ranges);
    update();
}

void CTimeLine::setPlayed(std::vector<TimeRange> played) {
    played_ = std::move(played);
    update();
}

void CTimeLine::setRequested(std::optional<int64_t> us) {
    requested_ = us;
    update();
}

// While the user scrubs, the head belongs to the pointer, and positions reported from outside are
// dropped so that it does not jump back and forth. An unchanged position costs no repaint.
void CTimeLine::setPlayHead(std::optional<int64_t> us) {
    if (drag_ == Drag::kScrub)
        return;
    if (playHead_ == us)
        return;
    playHead_ = us;
    update();
}

// Zooming, panning and reveal all come through here, so the span stays within its limits. The
// start is not limited.
void CTimeLine::setView(int64_t startUs, int64_t spanUs) {
    viewSpan_ = std::clamp(spanUs, kMinSpanUs, kMaxSpanUs);
    viewStart_ = startUs;
    update();
}

// Does nothing while the time is in view, so a moving play head does not keep shifting the
// picture. Once outside, it is centred at the same zoom.
void CTimeLine::reveal(int64_t us) {
    if (us < viewStart_ || us > viewStart_ + viewSpan_)
        setView(us - viewSpan_ / 2, viewSpan_);
}

// On a 480 px widget showing 24 hours, x = 120 is 6 hours after viewStart_. An x outside the
// widget gives a time outside the view, so drag handlers clamp x first. The minimum width of 1
// avoids dividing by zero.
int64_t CTimeLine::timeAt(double x) const {
    const double w = std::max(1, width());
    return viewStart_ + static_cast<int64_t>(std::llround(x / w * static_cast<double>(viewSpan_)));
}

// The inverse of timeAt. Times outside the view give results below 0 or beyond the width, and the
// callers clip where it matters.
double CTimeLine::xOf(int64_t us) const {
    return static_cast<double>(us - viewStart_) / static_cast<double>(viewSpan_) * width();
}

// Dragging leftward gives an end before its start; the swap keeps fromUs <= toUs for painting and
// export. The signal goes out on every call, so a selection drag emits it repeatedly.
void CTimeLine::setSelection(std::optional<TimeRange> selection) {
    if (selection && selection->toUs < selection->fromUs)
        std::swap(selection->fromUs, selection->toUs);
    selection_ = selection;
    update();
    emit selectionChanged();
}

// --- painting ------------------------------------------------------------------------------

void CTimeLine::paintSpans(QPainter& painter, const QRect& bar, const std::vector<TimeRange>& spans,
                           const QColor& colour, int inset) {
    const int64_t end = viewStart_ + viewSpan_;
    for (const TimeRange& r : spans) {
        if (r.toUs < viewStart_ || r.fromUs > end)
            continue;
        // Both ends are clipped to the widget, so a span reaching far beyond the view does not
        // produce huge coordinates.
        const double x0 = std::max(0.0, xOf(r.fromUs));
        const double x1 = std::min(static_cast<double>(width()), xOf(r.toUs));
        // A short recording stays visible at any zoom.
        const double w = std::max(2.0, x1 - x0);
        painter.fillRect(QRectF(x0, bar.top() + inset, w, bar.height() - 2 * inset), colour);
    }
}

void CTimeLine::paintTicks(QPainter& painter, const QRect& bar) {
    const QFontMetrics fm = fontMetrics();
    const double pxPerUs = static_cast<double>(width()) / static_cast<double>(viewSpan_);
    // The coarsest step is the fallback if even its labels would not fit.
    int64_t step = kSteps[std::size(kSteps) - 1];
    // With 24 hours on 480 px an hour is 20 px wide. If a label takes 34 px, 50 are wanted with
    // the gap: one hour is too narrow, three hours give 60 px and are chosen.
    for (int64_t s : kSteps) {
        const int wanted = fm.horizontalAdvance(LabelFor(viewStart_, s)) + 16;
        if (static_cast<double>(s) * pxPerUs >= wanted) {
            step = s;
            break;
        }
    }
    // Ticks are placed on round local times, so the rounding is done on local time and the offset
    // is taken off again for drawing. At UTC+9, rounding UTC itself would put the day ticks at
    // 09:00. One offset, that of the left edge, serves the whole view.
    const int64_t offset = LocalOffsetUs(viewStart_);
    const int64_t end = viewStart_ + viewSpan_;
    const int labelTop = bar.bottom() + 3;
    // Rounding down starts at or before the left edge, so no visible tick is missed there; the
    // check on x drops one that lies outside.
    for (int64_t local = FloorTo(viewStart_ + offset, step); local - offset <= end; local += step) {
        const int64_t t = local - offset;
        const double x = xOf(t);
        if (x < -1)
            continue;
        // Midnight lines are drawn the height of the bar, the others as short ticks.
        const bool midnight = local % kDayUs == 0;
        painter.setPen(midnight ? palette().color(QPalette::WindowText)
                                : palette().color(QPalette::Mid));
        if (midnight)
            painter.drawLine(QPointF(x, bar.top()), QPointF(x, bar.bottom() + 3));
        else
            painter.drawLine(QPointF(x, bar.bottom() - 4), QPointF(x, bar.bottom() + 3));
        QString label = LabelFor(t, step);
        // At finer steps midnight would read 00:00, so it shows the date that begins there. Day
        // steps already have the date from LabelFor.
        if (midnight && step < kDayUs)
            label = LocalOf(t).toString(QStringLiteral("MM-dd"));
        const int w = fm.horizontalAdvance(label);
        // A label cut by the edge is left out; its tick says enough.
        if (x - w / 2.0 < 0 || x + w / 2.0 > width())
            continue;
        painter.setPen(palette().color(QPalette::WindowText));
        QFont f = font();
        f.setBold(midnight);
        painter.setFont(f);
        painter.drawText(QRectF(x - w / 2.0 - 2, labelTop, w + 4, fm.height()), Qt::AlignCenter,
                         label);
        // Puts the plain font back, since paintEvent goes on to draw texts measured with it.
        painter.setFont(font());
    }
}

// Later layers cover earlier ones: recorded spans, played spans, the translucent selection, ticks,
// the requested time and finally the play head, which therefore stays visible over everything on
// the bar.
void CTimeLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QRect b = bar();
    // The bar's ground: where nothing is recorded it stays this plain light grey.
    painter.fillRect(b, QColor(236, 236, 236));
    painter.setPen(QColor(190, 190, 190));
    painter.drawRect(b.adjusted(0, 0, -1, -1));
    paintSpans(painter, b, ranges_, recordedColour(), 2);
    // What a recorder played runs in a thinner band over the middle of the bar.
    paintSpans(painter, b, played_, playedColour(), b.height() / 3);
    if (selection_) {
        const double x0 = xOf(selection_->fromUs);
        const double x1 = xOf(selection_->toUs);
        painter.fillRect(QRectF(x0, b.top(), std::max(1.0, x1 - x0), b.height()),
                         selectionColour());
    }
    paintTicks(painter, b);
    if (requested_) {
        const double x = xOf(*requested_);
        painter.setPen(QPen(playedColour(), 1, Qt::DashLine));
        painter.drawLine(QPointF(x, b.top()), QPointF(x, b.bottom()));
    }
    const QFontMetrics fm = fontMetrics();
    if (playHead_) {
        const double x = xOf(*playHead_);
        painter.setPen(QPen(playHeadColour(), 2));
        painter.drawLine(QPointF(x, b.top() - 2), QPointF(x, b.bottom() + 2));
        const QString text = LocalOf(*playHead_).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const int w = fm.horizontalAdvance(text) + 8;
        // Keeps the time text inside the widget when the head is near an edge. The inner max
        // matters when the text is wider than the widget, because std::clamp needs an upper bound
        // that is not below the lower one.
        const double left = std::clamp(x - w / 2.0, 0.0, std::max(0.0, double(width() - w)));
        painter.setPen(playHeadColour());
        painter.drawText(QRectF(left, 2, w, fm.height() + 2), Qt::AlignCenter, text);
    }
    // The zoom, in the top corner away from the play head's time.
    const int64_t span = viewSpan_;
    // The unit follows the span: 36 hours read "1.5 d", 90 minutes "1.5 h".
    const QString zoom = span >= kDayUs    ? tr("%1 d").arg(double(span) / kDayUs, 0, 'g', 2)
                         : span >= kHourUs ? tr("%1 h").arg(double(span) / kHourUs, 0, 'g', 3)
                                           : tr("%1 min").arg(double(span) / kMinuteUs, 0, 'g', 3);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawText(QRect(kMargin, 2, fm.horizontalAdvance(zoom) + 4, fm.height() + 2),
                     Qt::AlignLeft | Qt::AlignVCenter, zoom);
}

// --- the pointer ----------------------------------------------------------------------------

void CTimeLine::mousePressEvent(QMouseEvent* event) {
    // Remembers where the press happened in pixels, time and view start, as later moves are
    // measured from there and not from the previous move. A plain left press stays pending until
    // it proves to be a click or a scrub.
    const int x = static_cast<int>(event->position().x());
    pressX_ = x;
    pressUs_ = timeAt(x);
    pressViewStart_ = viewStart_;
    if (event->button() == Qt::LeftButton)
        drag_ = (event->modifiers() & Qt::ShiftModifier) != 0 ? Drag::kSelect : Drag::kPending;
    else if (event->button() == Qt::MiddleButton)
        drag_ = Drag::kPan;
    else
        drag_ = Drag::kNone;
    event->accept();
}

void CTimeLine::mouseMoveEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    switch (drag_) {
        case Drag::kPending:
            if (std::abs(x - pressX_) <= kClickSlop)
                return;
            drag_ = Drag::kScrub;
            // An invalid timer makes the first position of a new scrub go out at once, however
            // recent the last scrub was.
            sinceScrub_.invalidate();
            [[fallthrough]];
        case Drag::kScrub:
            scrubUs_ = timeAt(std::clamp(x, 0, width()));
            playHead_ = scrubUs_;
            update();
            // Limits how often scrub positions are sent. With an interval of 100 ms and a send at
            // 0, a move at 30 starts the timer for the remaining 70 ms, and a move at 60 only
            // updates scrubUs_. The timer then sends that newest position, so the last move before
            // a rest is not lost.
            if (!sinceScrub_.isValid() || sinceScrub_.elapsed() >= scrubIntervalMs_)
                sendScrub();
            else if (!scrubTimer_.isActive())
                scrubTimer_.start(static_cast<int>(
                    std::max<qint64>(1, scrubIntervalMs_ - sinceScrub_.elapsed())));
            else
                scrubWaiting_ = true;
            return;
        case Drag::kSelect:
            // The selection is rebuilt from the press time on each move, so it can be dragged to
            // either side of it.
            if (std::abs(x - pressX_) > kClickSlop)
                setSelection(TimeRange{pressUs_, timeAt(std::clamp(x, 0, width()))});
            return;
        case Drag::kPan: {
            // Working from the view start at the press keeps the grabbed time under the pointer
            // without adding up rounding errors. Dragging right shows earlier times.
            const double perPx = static_cast<double>(viewSpan_) / std::max(1, width());
            setView(pressViewStart_ - static_cast<int64_t>((x - pressX_) * perPx), viewSpan_);
            return;
        }
        case Drag::kNone:
            return;
    }
}

// Reached from a move or from the timer. Stopping the timer first prevents a second send of the
// same position after a direct one.
void CTimeLine::sendScrub() {
    scrubTimer_.stop();
    scrubWaiting_ = false;
    if (drag_ != Drag::kScrub)
        return;
    sinceScrub_.start();
    emit scrubRequested(scrubUs_);
}

void CTimeLine::mouseReleaseEvent(QMouseEvent* event) {
    const int x = std::clamp(static_cast<int>(event->position().x()), 0, width());
    const Drag was = drag_;
    // Drag mode and timer are cleared before any signal goes out, so no late scrub follows the
    // final seek, and a receiver may call setPlayHead again.
    drag_ = Drag::kNone;
    scrubTimer_.stop();
    scrubWaiting_ = false;
    // A click and the end of a scrub both finish with one exact seek, whatever the scrub interval
    // held back.
    if (was == Drag::kPending || was == Drag::kScrub) {
        const int64_t us = timeAt(x);
        playHead_ = us;
        update();
        emit seekRequested(us);
    } else if (was == Drag::kSelect && std::abs(x - pressX_) <= kClickSlop) {
        // A Shift click, or a selection drag that returns to its start, clears the selection.
        setSelection(std::nullopt);
    }
    event->accept();
}

void CTimeLine::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const double x = event->position().x();
    if (delta.y() == 0 || (event->modifiers() & Qt::AltModifier) != 0) {
        // Sideways scrolling pans.
        const int d = delta.x() != 0 ? delta.x() : delta.y();
        // One wheel notch is 120 units and moves the view by 40 px worth of time, whatever the
        // zoom.
        const double perPx = static_cast<double>(viewSpan_) / std::max(1, width());
        setView(viewStart_ - static_cast<int64_t>(d / 120.0 * 40 * perPx), viewSpan_);
        event->accept();
        return;
    }
    // The time under the pointer stays there.
    const int64_t anchor = timeAt(x);
    // One notch up multiplies the span by 0.8, so 24 hours become 19.2; one notch down multiplies
    // it by 1.25.
    const double factor = std::pow(1.25, -delta.y() / 120.0);
    const int64_t span =
        std::clamp(static_cast<int64_t>(std::llround(static_cast<double>(viewSpan_) * factor)),
                   kMinSpanUs, kMaxSpanUs);
    // A pointer a quarter of the way across keeps a quarter of the new span to its left: 4.8 of
    // 19.2 hours. The clamped span is used, so at the zoom limits the view does not drift.
    const double fraction = x / std::max(1, width());
    setView(anchor - static_cast<int64_t>(std::llround(fraction * static_cast<double>(span))),
            span);
    event->accept();
}

void CTimeLine::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* exportAction = menu.addAction(tr("Export..."));
    exportAction->setEnabled(selection_.has_value());
    QAction* clear = menu.addAction(tr("Clear selection"));
    clear->setEnabled(selection_.has_value());
    // exec runs its own event loop, so the selection can change while the menu is open and is
    // checked again before export. Closing the menu without a choice returns null, which matches
    // neither action.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == exportAction && selection_)
        emit exportRequested(selection_->fromUs, selection_->toUs);
    else if (chosen == clear)
        setSelection(std::nullopt);
}

}  // namespace halvue
