// CTimeLine, the strip that shows where a camera has recordings and where playback stands:
// recorded spans, the play head with its time, zoom from one minute to seven days with the
// wheel, click to seek, drag to scrub and shift-drag to select a span for export.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "halvue/recording/recorded_file_list.h"

namespace halvue {

// GUI thread only. Times are microseconds since 1970 (UTC); labels show local time.
class CTimeLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kMinSpanUs = 60'000'000;
    static constexpr int64_t kMaxSpanUs = int64_t{7} * 86400 * 1'000'000;
    // Scrub requests while dragging come at most this often; the release always sends one.
    static constexpr int kDefaultScrubIntervalMs = 80;

    explicit CTimeLine(QWidget* parent = nullptr);
    ~CTimeLine() override;

    // What the recordings cover, in time order.
    void setRanges(std::vector<TimeRange> ranges);
    const std::vector<TimeRange>& ranges() const { return ranges_; }
    // What a recorder has played (it gives no index), and the time last asked of it.
    void setPlayed(std::vector<TimeRange> played);
    const std::vector<TimeRange>& played() const { return played_; }
    void setRequested(std::optional<int64_t> us);
    std::optional<int64_t> requested() const { return requested_; }
    // The time shown; while the user drags, the strip keeps its own until the release.
    void setPlayHead(std::optional<int64_t> us);
    std::optional<int64_t> playHead() const { return playHead_; }
    bool dragging() const { return drag_ == Drag::kScrub; }

    // The visible window: span clamped to [kMinSpanUs, kMaxSpanUs].
    void setView(int64_t startUs, int64_t spanUs);
    int64_t viewStart() const { return viewStart_; }
    int64_t viewSpan() const { return viewSpan_; }
    // Centres the view on `us` when it lies outside (keeping the span).
    void reveal(int64_t us);
    // The time at widget x, and back.
    int64_t timeAt(double x) const;
    double xOf(int64_t us) const;

    std::optional<TimeRange> selection() const { return selection_; }
    void setSelection(std::optional<TimeRange> selection);

    void setScrubIntervalMs(int ms) { scrubIntervalMs_ = ms; }

    // Colours the strip paints with, for tests and the legend.
    static QColor recordedColour();
    static QColor playedColour();
    static QColor selectionColour();
    static QColor playHeadColour();
    // The band the spans are painted in.
    QRect bar() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click, or the end of a drag: show this moment.
    void seekRequested(qint64 us);
    // The pointer moved while dragging: show a frame near this moment.
    void scrubRequested(qint64 us);
    void selectionChanged();
    // "Export..." from the strip's menu, with the selected span.
    void exportRequested(qint64 fromUs, qint64 toUs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    enum class Drag { kNone, kPending, kScrub, kSelect, kPan };
    void paintTicks(class QPainter& painter, const QRect& bar);
    void paintSpans(class QPainter& painter, const QRect& bar, const std::vector<TimeRange>& spans,
                    const QColor& colour, int inset);
    void sendScrub();

    std::vector<TimeRange> ranges_;
    std::vector<TimeRange> played_;
    std::optional<int64_t> requested_;
    std::optional<int64_t> playHead_;
    std::optional<TimeRange> selection_;
    int64_t viewStart_ = 0;
    int64_t viewSpan_ = 3600'000'000;

    Drag drag_ = Drag::kNone;
    int pressX_ = 0;
    int64_t pressUs_ = 0;
    int64_t pressViewStart_ = 0;
    int64_t scrubUs_ = 0;
    bool scrubWaiting_ = false;
    int scrubIntervalMs_ = kDefaultScrubIntervalMs;
    QElapsedTimer sinceScrub_;
    QTimer scrubTimer_;
};

}  // namespace halvue
